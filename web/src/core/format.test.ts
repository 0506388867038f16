import { describe, expect, it } from 'vitest';
import {
  countdownText,
  formatSpend,
  formatValue,
  formatValueWithUnit,
  lastUpdatedText,
  limitText,
  resetText,
  spendCenterParts,
} from './format';

// The tests run in America/New_York with the en-US locale (vite.config.ts).
const at = (local: string) => new Date(local).getTime();

describe('formatValue', () => {
  it.each([
    [Number.NaN, 'count', 'row', '—'],
    [Number.POSITIVE_INFINITY, 'dollars', 'full', '—'],
    [undefined as unknown as number, 'percent', 'tray', '—'],
    [999, 'count', 'row', '999'],
    [1000, 'count', 'row', '1K'],
    [1234, 'count', 'row', '1.2K'],
    [1234, 'count', 'full', '1,234'],
    [12.46, 'count', 'row', '12.5'],
    [2_500_000, 'count', 'tray', '2.5M'],
    [1234.5, 'dollars', 'row', '$1.2K'],
    [1234.5, 'dollars', 'full', '$1,234.50'],
    [12.4, 'dollars', 'tray', '$12'],
    [12.4, 'dollars', 'row', '$12.40'],
    [-1500, 'dollars', 'row', '$-1.5K'],
    [-12.4, 'dollars', 'row', '-$12.40'],
    [104.2, 'percent', 'row', '100%'],
    [-3, 'percent', 'row', '0%'],
    [41.5, 'percent', 'full', '42%'],
  ] as const)('%s as %s in %s reads %s', (value, kind, style, text) => {
    expect(formatValue(value, kind, style)).toBe(text);
  });

  it('appends a unit only when there is one', () => {
    expect(formatValueWithUnit(1500, 'count', 'row', 'credits')).toBe('1.5K credits');
    expect(formatValueWithUnit(15, 'count', 'row', '')).toBe('15');
    expect(formatValueWithUnit(15, 'count', 'row', null)).toBe('15');
  });
});

describe('spend texts', () => {
  it('formats each metric', () => {
    expect(formatSpend(1234.5, 'cost')).toBe('$1.2K');
    expect(formatSpend(3.5, 'costPerMillion')).toBe('$3.50/MTok');
    expect(formatSpend(1234, 'tokens', 'full')).toBe('1,234');
  });

  it.each([
    [12.4, 'cost', '$12', 'dollars'],
    [3.456, 'costPerMillion', '$3.46', 'MTok'],
    [2_345_000_000, 'tokens', '2.3', 'billion'],
    [1_000_000, 'tokens', '1', 'million'],
    [45_600, 'tokens', '45.6', 'thousand'],
    [999, 'tokens', '999', 'tokens'],
    [Number.NaN, 'tokens', '—', 'tokens'],
  ] as const)('centre of %s as %s', (value, metric, primary, unit) => {
    expect(spendCenterParts(value, metric)).toEqual({ primary, unit });
  });
});

describe('countdownText', () => {
  it.each([
    [0, '1m'],
    [61_000, '2m'],
    [45 * 60_000, '45m'],
    [3 * 3_600_000, '3h'],
    [(3 * 60 + 5) * 60_000, '3h 5m'],
    [86_400_000, '1d 0h'],
    [2 * 86_400_000 + 59 * 60_000, '2d 0h'],
  ])('%d ms reads %s', (ms, text) => {
    expect(countdownText(ms)).toBe(text);
  });
});

describe('reset and limit texts', () => {
  const now = at('2026-06-10T14:00:00');

  it('reads a time 4 minutes ahead as soon in countdown and as today in exact display', () => {
    const soon = new Date(now + 4 * 60_000).toISOString();
    expect(resetText(soon, now, 'countdown')).toBe('Resets soon');
    expect(resetText(soon, now, 'exact')).toBe('Resets today at 2:04 PM');
    expect(resetText(soon, now, 'exact', 'twentyFourHour')).toBe('Resets today at 14:04');
  });

  it('reads a time already reached as soon in both displays', () => {
    const past = new Date(now - 1000).toISOString();
    expect(resetText(past, now, 'exact')).toBe('Resets soon');
    expect(limitText(past, now, 'countdown')).toBe('Limit soon');
  });

  it('counts down beyond five minutes', () => {
    expect(resetText(new Date(now + 301_000).toISOString(), now, 'countdown')).toBe('Resets in 6m');
    expect(limitText(now + 26 * 3_600_000, now, 'countdown')).toBe('Limit in 1d 2h');
  });

  it('reads 00:30 tomorrow seen at 23:50 as tomorrow', () => {
    const late = at('2026-06-10T23:50:00');
    const reset = new Date(at('2026-06-11T00:30:00')).toISOString();
    expect(resetText(reset, late, 'exact')).toBe('Resets tomorrow at 12:30 AM');
    expect(resetText(reset, late, 'exact', 'twentyFourHour')).toBe('Resets tomorrow at 00:30');
    expect(resetText(reset, late, 'countdown')).toBe('Resets in 40m');
  });

  it('counts calendar days across a daylight-saving change', () => {
    // 8 March 2026 has 23 hours in New York.
    const evening = at('2026-03-07T23:30:00');
    const reset = at('2026-03-09T00:15:00');
    expect(reset - evening).toBeLessThan(86_400_000);
    expect(limitText(reset, evening, 'exact')).toBe('Limit Mar 9 at 12:15 AM');
    expect(resetText(new Date(at('2026-03-08T23:00:00')).toISOString(), evening, 'exact', 'twelveHour')).toBe(
      'Resets tomorrow at 11:00 PM',
    );
  });

  it('gives fixed texts for missing or unreadable times', () => {
    expect(resetText(null, now, 'exact')).toBe('Reset unavailable');
    expect(resetText('not a time', now, 'countdown')).toBe('Reset unavailable');
    expect(limitText(null, now, 'countdown')).toBe('Limit reached');
  });
});

describe('lastUpdatedText', () => {
  const now = at('2026-06-10T14:00:00');
  const ago = (ms: number) => new Date(now - ms).toISOString();

  it.each([
    [59_000, 'Last updated moments ago'],
    [-600_000, 'Last updated moments ago'],
    [60_000, 'Last updated 1m ago'],
    [59 * 60_000 + 59_000, 'Last updated 59m ago'],
    [3 * 3_600_000, 'Last updated 3h ago'],
    [3 * 3_600_000 + 5 * 60_000, 'Last updated 3h 5m ago'],
    [50 * 3_600_000, 'Last updated 50h ago'],
  ])('%d ms ago', (ms, text) => {
    expect(lastUpdatedText(ago(ms), now)).toBe(text);
  });

  it('names an unreadable time', () => {
    expect(lastUpdatedText('yesterday-ish', now)).toBe('Last update time unavailable');
  });
});
