import { describe, expect, it } from 'vitest';
import type { UsageHistory, UsagePeriod } from '../host/types';
import { ringSegments, segmentPath, spendProjection } from './spend';

function period(tokens: number, estimatedCostUsd: number | null, costEstimated = false): UsagePeriod {
  return { tokens, estimatedCostUsd, costEstimated, estimateComplete: true, modelBreakdown: null, unknownModels: [] };
}

function history(today: UsagePeriod | null): UsageHistory {
  return { today, yesterday: null, last30Days: null, daily: [], unknownModels: [] };
}

describe('spend projection', () => {
  it('centres cost per million on the rate of all usage together', () => {
    const inputs = [
      { id: 'claude', usage: history(period(1_000_000, 1)) },
      { id: 'codex', usage: history(period(1_000_000, 3, true)) },
    ];
    const projection = spendProjection(inputs, 'today', 'costPerMillion');
    expect(projection.slices.map((s) => [s.id, s.value])).toEqual([
      ['codex', 3],
      ['claude', 1],
    ]);
    expect(projection.centerValue).toBe(2);
    expect(projection.costEstimated).toBe(true);
    // Tokens are never estimated.
    expect(spendProjection(inputs, 'today', 'tokens').costEstimated).toBe(false);
  });

  it('leaves a provider without cost out of cost but counts it for tokens', () => {
    const inputs = [
      { id: 'claude', usage: history(period(500, null)) },
      { id: 'codex', usage: history(period(1_500, 2)) },
      { id: 'cursor', usage: history(null) },
    ];
    expect(spendProjection(inputs, 'today', 'cost').slices.map((s) => s.id)).toEqual(['codex']);
    expect(spendProjection(inputs, 'today', 'costPerMillion').slices.map((s) => s.id)).toEqual(['codex']);
    const tokens = spendProjection(inputs, 'today', 'tokens');
    expect(tokens.slices.map((s) => s.id)).toEqual(['codex', 'claude']);
    expect(tokens.centerValue).toBe(2_000);
  });

  it('orders equal values by provider id and is empty without data', () => {
    const inputs = [
      { id: 'zai', usage: history(period(10, 1)) },
      { id: 'codex', usage: history(period(10, 1)) },
    ];
    expect(spendProjection(inputs, 'today', 'cost').slices.map((s) => s.id)).toEqual(['codex', 'zai']);
    expect(spendProjection(inputs, 'yesterday', 'cost')).toEqual({ slices: [], centerValue: null, costEstimated: false });
  });
});

describe('ring segments and paths', () => {
  it('floors a small share at 2.5 percent and renormalises', () => {
    const [big, small] = ringSegments([
      { id: 'a', value: 100 },
      { id: 'b', value: 1 },
    ]);
    expect(big.end - big.start).toBeCloseTo(1 / 1.025);
    expect(small.end - small.start).toBeCloseTo(0.025 / 1.025);
    expect(small.end).toBeCloseTo(1);
    expect(ringSegments([{ id: 'a', value: 0 }])).toEqual([]);
  });

  it('draws one segment around the circle less one gap', () => {
    const [only] = ringSegments([{ id: 'a', value: 5 }]);
    expect(only).toEqual({ id: 'a', start: 0, end: 1 });
    const path = segmentPath(only) as string;
    expect(path.startsWith('M ')).toBe(true);
    // Large-arc flag set, rounded corners, closed.
    expect(path).toMatch(/^M [\d.]+ [\d.]+ A 52 52 0 1 1 /);
    expect(path.split(' Q ').length - 1).toBe(4);
    expect(path.endsWith(' Z')).toBe(true);
    // Plain numbers with at most 4 decimals.
    for (const token of path.split(' ').filter((t) => /\d/.test(t))) {
      expect(token).toMatch(/^-?\d+(\.\d{1,4})?$/);
    }
  });

  it('skips a segment too narrow to draw and draws a thin one without corners', () => {
    expect(segmentPath({ start: 0, end: 0.0049 })).toBeNull();
    const thin = segmentPath({ start: 0, end: 0.0058 }) as string;
    expect(thin).not.toContain('Q');
    expect(thin).toMatch(/^M \S+ \S+ A 52 52 0 0 1 \S+ \S+ L \S+ \S+ A 32\.136 32\.136 0 0 0 \S+ \S+ Z$/);
  });
});
