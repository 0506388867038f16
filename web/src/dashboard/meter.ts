// A quota row's meter fill, pace marker and reading texts in `used` and `left` modes.
import type { QuotaWindow, UsageDisplay } from '../host/types';
import { usedShare } from './pace';

type MeterWindow = Pick<QuotaWindow, 'usedPercent' | 'format' | 'usedValue' | 'limitValue' | 'unit'>;

function clampPercent(v: number): number {
  return Math.min(100, Math.max(0, v));
}

function dollarsWithLimit(w: MeterWindow): { used: number; limit: number } | null {
  if (w.format !== 'dollars' || w.usedValue == null || w.limitValue == null || !(w.limitValue > 0)) return null;
  return { used: w.usedValue, limit: w.limitValue };
}

// Percent of the meter that is filled: what is used in `used` mode, what is left in `left` mode.
export function meterFill(w: MeterWindow, display: UsageDisplay): number {
  const dollars = dollarsWithLimit(w);
  if (dollars) {
    const amount = display === 'used' ? dollars.used : Math.max(0, dollars.limit - dollars.used);
    return clampPercent(((Math.round(amount * 100) / 100) * 100) / dollars.limit);
  }
  const k = usedShare(w);
  return clampPercent(Math.round(display === 'used' ? k : Math.max(0, 100 - k)));
}

// Where the even-pace marker stands, in percent of the meter width.
export function paceMarker(evenPacePercent: number, display: UsageDisplay): number {
  return display === 'used' ? evenPacePercent : 100 - evenPacePercent;
}

const dollars = (v: number) => v.toFixed(2);
const whole = (v: number) => String(Math.round(v));

export interface Reading {
  text: string;
  tooltip: string | null;
}

// The pressable reading under the meter and its tooltip in the other mode's wording.
export function quotaReading(w: MeterWindow, display: UsageDisplay): Reading {
  const used = w.usedValue;
  const limit = w.limitValue;
  let usedText: string;
  let leftText: string | null;
  if (w.format === 'count' && used != null && limit != null) {
    const unit = w.unit?.trim() || 'requests';
    usedText = `${whole(used)} ${unit} used`;
    leftText = `${whole(Math.max(0, limit - used))} ${unit} left`;
  } else if (w.format === 'dollars' && used != null && limit != null) {
    usedText = `$${dollars(used)} spent`;
    leftText = `$${dollars(Math.max(0, limit - used))} left`;
  } else if (w.format === 'dollars' && used != null) {
    const spent = `$${dollars(used)} spent`;
    return display === 'used' ? { text: spent, tooltip: null } : { text: spent, tooltip: spent };
  } else {
    const k = usedShare(w);
    usedText = `${whole(k)}% used`;
    leftText = `${whole(Math.max(0, 100 - k))}% left`;
  }
  return display === 'used' ? { text: usedText, tooltip: leftText } : { text: leftText, tooltip: usedText };
}
