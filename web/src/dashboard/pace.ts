// The pacing rule for a quota window: whether it lasts until its reset at the current rate,
// with the tooltip label and the line above the meter.
import type { QuotaWindow } from '../host/types';

export type PaceSeverity = 'level' | 'healthy' | 'close' | 'runningOut' | 'spent';

export interface PaceProjection {
  severity: PaceSeverity;
  projectedUsedPercent: number | null;
  evenPacePercent: number | null;
  runOutAt: number | null;
}

type PaceWindow = Pick<QuotaWindow, 'usedPercent' | 'resetsAt' | 'periodSeconds' | 'format' | 'usedValue' | 'limitValue'>;

const LEVEL: PaceProjection = { severity: 'level', projectedUsedPercent: null, evenPacePercent: null, runOutAt: null };

// usedPercent clamped to 0..100; a value that is not a number counts as 0.
export function usedShare(window: Pick<QuotaWindow, 'usedPercent'>): number {
  const k = window.usedPercent;
  return Number.isFinite(k) ? Math.min(100, Math.max(0, k)) : 0;
}

// Milliseconds since the epoch, or null when the text does not read as a time.
export function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export function isSpent(window: PaceWindow): boolean {
  const { format, usedValue, limitValue } = window;
  if (format === 'dollars' && usedValue != null && limitValue != null && limitValue > 0) {
    return Math.round((limitValue - usedValue) * 100) / 100 <= 0;
  }
  return Math.round(100 - usedShare(window)) <= 0;
}

export function paceProjection(window: PaceWindow, now: number): PaceProjection {
  const k = usedShare(window);
  if (isSpent(window)) {
    return { severity: 'spent', projectedUsedPercent: 100, evenPacePercent: null, runOutAt: now };
  }
  if (k <= 0) return LEVEL;
  const reset = parseTime(window.resetsAt);
  if (reset === null || reset <= now || !(window.periodSeconds > 0)) return LEVEL;
  const period = window.periodSeconds * 1000;
  const start = reset - period;
  const elapsed = Math.max(0, now - start);
  const share = Math.min(1, Math.max(0, elapsed / period));
  if (elapsed < Math.max(60_000, period / 100)) return LEVEL;
  const projected = k / share;
  const even = share * 100;
  if (projected <= 90) {
    return { severity: 'healthy', projectedUsedPercent: projected, evenPacePercent: even, runOutAt: null };
  }
  if (k < 5) return LEVEL;
  if (projected <= 100) {
    const severity = Math.round(100 - projected) >= 1 ? 'close' : 'runningOut';
    return { severity, projectedUsedPercent: projected, evenPacePercent: even, runOutAt: null };
  }
  const runOut = start + (elapsed * 100) / k;
  return {
    severity: 'runningOut',
    projectedUsedPercent: projected,
    evenPacePercent: even,
    runOutAt: now < runOut && runOut < reset ? runOut : null,
  };
}

// The tooltip form; null for `level`.
export function paceLabel(pace: PaceProjection): string | null {
  const c = pace.projectedUsedPercent ?? 0;
  switch (pace.severity) {
    case 'level':
      return null;
    case 'spent':
      return 'Limit reached';
    case 'healthy':
      return `~${Math.round(100 - c)}% left at reset`;
    case 'close':
      return `~${Math.round(c)}% used at reset`;
    case 'runningOut':
      return c <= 100 ? '~100% used at reset' : `~${Math.max(1, Math.round(c - 100))}% over limit at reset`;
  }
}

// The line above the meter; `limit` writes the run-out time as the formatting rules give it.
export function paceText(pace: PaceProjection, limit: (runOutAt: number) => string): string | null {
  switch (pace.severity) {
    case 'spent':
      return 'Limit reached';
    case 'runningOut':
      return pace.runOutAt === null ? null : limit(pace.runOutAt);
    case 'close':
      return `~${Math.max(1, Math.round(Math.max(0, 100 - (pace.projectedUsedPercent ?? 0))))}% spare`;
    case 'healthy':
      return paceLabel(pace);
    case 'level':
      return null;
  }
}

// Whether the pace line is drawn at all.
export function showsPaceLine(pace: PaceProjection, alwaysShowPacing: boolean): boolean {
  if (pace.severity === 'level') return false;
  return pace.severity !== 'healthy' || alwaysShowPacing;
}

export type MeterLevel = 'normal' | 'warning' | 'critical';

export function meterLevel(pace: PaceProjection, window: Pick<QuotaWindow, 'usedPercent'>): MeterLevel {
  switch (pace.severity) {
    case 'level': {
      const k = Math.round(usedShare(window));
      return k >= 90 ? 'critical' : k >= 80 ? 'warning' : 'normal';
    }
    case 'healthy':
      return 'normal';
    case 'close':
      return 'warning';
    default:
      return 'critical';
  }
}
