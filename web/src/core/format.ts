// The display texts of amounts, token counts, percentages, reset times and ages. Numbers always use
// the en-US conventions; clock times and short dates follow the webview's default locale.

export type ValueKind = 'percent' | 'dollars' | 'count';
export type ValueStyle = 'row' | 'full' | 'tray';
export type SpendMetric = 'cost' | 'costPerMillion' | 'tokens';
export type ResetDisplay = 'countdown' | 'exact';
export type TimeFormat = 'system' | 'twelveHour' | 'twentyFourHour';

export const MISSING_VALUE = '—';
export const RESET_UNAVAILABLE = 'Reset unavailable';
export const LIMIT_REACHED = 'Limit reached';
export const LAST_UPDATE_UNAVAILABLE = 'Last update time unavailable';

const compact = new Intl.NumberFormat('en-US', {
  notation: 'compact',
  compactDisplay: 'short',
  maximumFractionDigits: 1,
});
const plain = new Intl.NumberFormat('en-US', { useGrouping: true, minimumFractionDigits: 0, maximumFractionDigits: 1 });
const dollars = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const wholeDollars = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

const SOON_MS = 300_000;
const DAY_MS = 86_400_000;

export function formatValue(value: number, kind: ValueKind, style: ValueStyle): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return MISSING_VALUE;
  }
  const large = Math.abs(value) >= 1000 && style !== 'full';
  if (kind === 'percent') {
    return `${Math.round(Math.min(100, Math.max(0, value)))}%`;
  }
  if (kind === 'dollars') {
    if (large) {
      return `$${compact.format(value)}`;
    }
    return (style === 'tray' ? wholeDollars : dollars).format(value);
  }
  return large ? compact.format(value) : plain.format(value);
}

export function formatValueWithUnit(
  value: number,
  kind: ValueKind,
  style: ValueStyle,
  unit?: string | null,
): string {
  const text = formatValue(value, kind, style);
  return unit ? `${text} ${unit}` : text;
}

export function formatSpend(value: number, metric: SpendMetric, style: ValueStyle = 'row'): string {
  if (metric === 'tokens') {
    return formatValue(value, 'count', style);
  }
  const text = formatValue(value, 'dollars', style);
  return metric === 'costPerMillion' ? `${text}/MTok` : text;
}

export interface SpendCenterParts {
  primary: string;
  unit: string;
}

export function spendCenterParts(value: number, metric: SpendMetric): SpendCenterParts {
  if (metric === 'cost') {
    return { primary: formatValue(value, 'dollars', 'tray'), unit: 'dollars' };
  }
  if (metric === 'costPerMillion') {
    return { primary: formatValue(value, 'dollars', 'row'), unit: 'MTok' };
  }
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return { primary: MISSING_VALUE, unit: 'tokens' };
  }
  const magnitude = Math.abs(value);
  if (magnitude >= 1e9) return { primary: plain.format(value / 1e9), unit: 'billion' };
  if (magnitude >= 1e6) return { primary: plain.format(value / 1e6), unit: 'million' };
  if (magnitude >= 1e3) return { primary: plain.format(value / 1e3), unit: 'thousand' };
  return { primary: plain.format(value), unit: 'tokens' };
}

export function countdownText(durationMs: number): string {
  const minutes = Math.max(1, Math.ceil(durationMs / 60_000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
  return `${rest}m`;
}

function parseTime(time: string | number | null | undefined): number {
  if (typeof time === 'number') return time;
  if (typeof time !== 'string' || time === '') return Number.NaN;
  return Date.parse(time);
}

function localMidnightAsUtc(ms: number): number {
  const date = new Date(ms);
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
}

function clockText(ms: number, timeFormat: TimeFormat): string {
  const options: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
  if (timeFormat === 'twelveHour') options.hourCycle = 'h12';
  if (timeFormat === 'twentyFourHour') options.hourCycle = 'h23';
  return new Date(ms).toLocaleTimeString(undefined, options);
}

function whenText(prefix: string, at: number, now: number, display: ResetDisplay, timeFormat: TimeFormat): string {
  const ahead = at - now;
  if (ahead <= 0 || (display === 'countdown' && ahead <= SOON_MS)) {
    return `${prefix} soon`;
  }
  if (display === 'countdown') {
    return `${prefix} in ${countdownText(ahead)}`;
  }
  const days = Math.round((localMidnightAsUtc(at) - localMidnightAsUtc(now)) / DAY_MS);
  const clock = clockText(at, timeFormat);
  if (days <= 0) return `${prefix} today at ${clock}`;
  if (days === 1) return `${prefix} tomorrow at ${clock}`;
  const date = new Date(at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return `${prefix} ${date} at ${clock}`;
}

export function resetText(
  resetsAt: string | null | undefined,
  now: number,
  display: ResetDisplay,
  timeFormat: TimeFormat = 'system',
): string {
  const at = parseTime(resetsAt);
  return Number.isFinite(at) ? whenText('Resets', at, now, display, timeFormat) : RESET_UNAVAILABLE;
}

// The run-out time is a time text or milliseconds since the epoch.
export function limitText(
  runsOutAt: string | number | null | undefined,
  now: number,
  display: ResetDisplay,
  timeFormat: TimeFormat = 'system',
): string {
  const at = parseTime(runsOutAt);
  return Number.isFinite(at) ? whenText('Limit', at, now, display, timeFormat) : LIMIT_REACHED;
}

export function lastUpdatedText(refreshedAt: string | null | undefined, now: number): string {
  const at = parseTime(refreshedAt);
  if (!Number.isFinite(at)) return LAST_UPDATE_UNAVAILABLE;
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return 'Last updated moments ago';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `Last updated ${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return `Last updated ${hours}h${rest === 0 ? '' : ` ${rest}m`} ago`;
}
