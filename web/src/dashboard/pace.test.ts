import { describe, expect, it } from 'vitest';
import type { QuotaWindow } from '../host/types';
import { meterLevel, paceLabel, paceProjection, paceText, showsPaceLine } from './pace';

const now = Date.parse('2026-12-19T12:00:00.000Z');
const FIVE_HOURS = 5 * 3600;

// A window `elapsed` of the way into `period` seconds, reset after the rest.
function window(usedPercent: number, elapsed: number, period = FIVE_HOURS, extra: Partial<QuotaWindow> = {}): QuotaWindow {
  return {
    id: 'w',
    label: 'Session',
    usedPercent,
    resetsAt: new Date(now + (1 - elapsed) * period * 1000).toISOString(),
    periodSeconds: period,
    format: 'percent',
    usedValue: null,
    limitValue: null,
    estimated: false,
    ...extra,
  };
}

const limit = (t: number) => `Limit at ${t}`;

describe('pace projection, label and text', () => {
  it.each([
    // name, window, severity, label, text, line shown (alwaysShowPacing off)
    ['30 s into five hours', window(95, 30 / FIVE_HOURS), 'level', null, null, false],
    ['4 % used, projected about 95', window(4, 4 / 95), 'level', null, null, false],
    ['6 % used, projected 95', window(6, 6 / 95), 'close', '~95% used at reset', '~5% spare', true],
    ['projected 99.6', window(49.8, 0.5), 'runningOut', '~100% used at reset', null, true],
    ['healthy at 85 %', window(85, 0.95), 'healthy', '~11% left at reset', '~11% left at reset', false],
    ['no reset time', window(85, 0.5, FIVE_HOURS, { resetsAt: null }), 'level', null, null, false],
    ['unparsable reset time', window(85, 0.5, FIVE_HOURS, { resetsAt: 'soon' }), 'level', null, null, false],
    ['unknown period', window(85, 0.5, 0), 'level', null, null, false],
    ['nothing used', window(0, 0.5), 'level', null, null, false],
  ] as const)('%s', (_name, w, severity, label, text, line) => {
    const pace = paceProjection(w, now);
    expect(pace.severity).toBe(severity);
    expect(paceLabel(pace)).toBe(label);
    expect(paceText(pace, limit)).toBe(text);
    expect(showsPaceLine(pace, false)).toBe(line);
  });

  it('projects 200 at 50 % a quarter in and runs out halfway through the window', () => {
    const w = window(50, 0.25);
    const pace = paceProjection(w, now);
    const start = Date.parse(w.resetsAt as string) - FIVE_HOURS * 1000;
    expect(pace.severity).toBe('runningOut');
    expect(pace.projectedUsedPercent).toBeCloseTo(200);
    expect(pace.evenPacePercent).toBeCloseTo(25);
    expect(pace.runOutAt).toBeCloseTo(start + (FIVE_HOURS * 1000) / 2);
    expect(paceLabel(pace)).toBe('~100% over limit at reset');
    expect(paceText(pace, limit)).toBe(`Limit at ${pace.runOutAt}`);
  });

  it('healthy 85 % has a normal meter, the same usage without a projection a warning one', () => {
    expect(meterLevel(paceProjection(window(85, 0.95), now), { usedPercent: 85 })).toBe('normal');
    expect(meterLevel(paceProjection(window(85, 0.95, FIVE_HOURS, { resetsAt: null }), now), { usedPercent: 85 })).toBe(
      'warning',
    );
    expect(meterLevel(paceProjection(window(90, 0, FIVE_HOURS, { resetsAt: null }), now), { usedPercent: 90 })).toBe(
      'critical',
    );
  });

  it('a dollars window with 9.996 of 10 used is spent', () => {
    const w = window(99.96, 0.5, FIVE_HOURS, { format: 'dollars', usedValue: 9.996, limitValue: 10 });
    const pace = paceProjection(w, now);
    expect(pace).toEqual({ severity: 'spent', projectedUsedPercent: 100, evenPacePercent: null, runOutAt: now });
    expect(paceLabel(pace)).toBe('Limit reached');
    expect(paceText(pace, limit)).toBe('Limit reached');
    expect(meterLevel(pace, w)).toBe('critical');
  });

  it('a healthy line shows only with alwaysShowPacing', () => {
    const pace = paceProjection(window(20, 0.5), now);
    expect(pace.severity).toBe('healthy');
    expect(showsPaceLine(pace, false)).toBe(false);
    expect(showsPaceLine(pace, true)).toBe(true);
  });

  it('a window over pace late in its period runs out before the reset', () => {
    // 96 % used 95 % in: the limit is reached at 95/96 of the window.
    const w = window(96, 0.95);
    const pace = paceProjection(w, now);
    const start = Date.parse(w.resetsAt as string) - FIVE_HOURS * 1000;
    expect(pace.severity).toBe('runningOut');
    expect(pace.runOutAt).toBeCloseTo(start + (0.95 * FIVE_HOURS * 1000 * 100) / 96);
  });
});
