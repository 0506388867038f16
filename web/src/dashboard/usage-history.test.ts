import { describe, expect, it } from 'vitest';
import type { ModelUsageEntry } from '../host/types';
import { barHeight, dateLabel, modelShares, trendDays, trendSummary } from './usage-history';

const model = (name: string, totalTokens: number, costUsd: number | null): ModelUsageEntry => ({
  model: name,
  totalTokens,
  costUsd,
});

describe('model shares', () => {
  it('gives three equal costs 34, 33 and 33', () => {
    expect(modelShares([model('a', 1, 1), model('b', 5, 1), model('c', 9, 1)]).map((s) => s.percent)).toEqual([
      34, 33, 33,
    ]);
  });

  it('follows tokens when one model has no price', () => {
    const shares = modelShares([model('a', 300, 9), model('b', 100, null)]);
    expect(shares.map((s) => s.share)).toEqual([0.75, 0.25]);
    expect(shares.map((s) => s.percent)).toEqual([75, 25]);
  });

  it('hands the remainder to the largest fractions and gives zeros without usage', () => {
    expect(modelShares([model('a', 1, null), model('b', 2, null), model('c', 4, null)]).map((s) => s.percent)).toEqual(
      [14, 29, 57],
    );
    expect(modelShares([model('a', 0, null), model('b', 0, null)]).map((s) => s.percent)).toEqual([0, 0]);
  });
});

describe('trend days', () => {
  const now = new Date(2026, 2, 31, 9, 30).getTime();

  it('lists 31 local dates through today, across a daylight-saving change', () => {
    const days = trendDays([], now);
    expect(days).toHaveLength(31);
    expect(days[0].date).toBe('2026-03-01');
    expect(days[30].date).toBe('2026-03-31');
    expect(new Set(days.map((d) => d.date)).size).toBe(31);
  });

  it('ignores days outside the list, so only old days give a zero total', () => {
    const days = trendDays(
      [
        { date: '2026-02-28', tokens: 900, estimatedCostUsd: null, estimateComplete: true },
        { date: '2026-01-02', tokens: 50, estimatedCostUsd: null, estimateComplete: true },
      ],
      now,
    );
    expect(trendSummary(days).total).toBe(0);
  });

  it('draws a single day at full height, empty days at 2 and small days at the floors', () => {
    const days = trendDays(
      [
        { date: '2026-03-10', tokens: 1_000_000, estimatedCostUsd: 1, estimateComplete: true },
        { date: '2026-03-12', tokens: 10, estimatedCostUsd: null, estimateComplete: true },
      ],
      now,
    );
    const summary = trendSummary(days);
    expect(summary.peak).toBe(1_000_000);
    expect(summary.peakDay?.date).toBe('2026-03-10');
    expect(barHeight(1_000_000, summary.peak, 18)).toBe(100);
    expect(barHeight(0, summary.peak, 18)).toBe(2);
    expect(barHeight(10, summary.peak, 18)).toBe(18);
    expect(barHeight(10, summary.peak, 8)).toBe(8);
  });

  it('labels dates in en-US and keeps text that is no date', () => {
    expect(dateLabel('2026-03-05')).toBe('Mar 5');
    expect(dateLabel('2026-02-30')).toBe('2026-02-30');
    expect(dateLabel('yesterday')).toBe('yesterday');
  });
});
