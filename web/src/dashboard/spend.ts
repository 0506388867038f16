// The total-spend card's numbers: the projection over the shown providers, the ring's segments
// and the path text of each segment.
import type { TotalSpendMetric, UsageHistory, UsagePeriod, UsagePeriodName } from '../host/types';

export interface SpendInput {
  id: string;
  usage: UsageHistory;
}

export interface SpendSlice {
  id: string;
  value: number;
  period: UsagePeriod;
}

export interface SpendProjection {
  slices: SpendSlice[];
  centerValue: number | null;
  costEstimated: boolean;
}

export interface RingSegment {
  id: string;
  start: number;
  end: number;
}

// Shared with the total-spend screenshot.
export const TotalCardLayout = {
  width: 320,
  outerPadding: 10,
  cardPaddingX: 14,
  cardPaddingY: 12,
  switcherHeight: 27,
  bodyGap: 12,
  periodFontSize: 11,
  centerFontSize: 13,
  ringDiameter: 104,
  innerRadiusRatio: 0.618,
  gapWidth: 1.6,
  cornerRadius: 3,
  legendGap: 18,
  legendRowHeight: 22,
  legendFontSize: 12,
  centerUnitFontSize: 9,
} as const;

function periodOf(usage: UsageHistory, name: UsagePeriodName): UsagePeriod | null {
  if (name === 'today') return usage.today;
  if (name === 'yesterday') return usage.yesterday;
  return usage.last30Days;
}

function cost(period: UsagePeriod): number | null {
  const c = period.estimatedCostUsd;
  return c != null && c > 0 ? c : null;
}

function sliceValue(period: UsagePeriod, metric: TotalSpendMetric): number | null {
  if (metric === 'tokens') return period.tokens > 0 ? period.tokens : null;
  const c = cost(period);
  if (c === null) return null;
  if (metric === 'cost') return c;
  return period.tokens > 0 ? (c / period.tokens) * 1_000_000 : null;
}

export function spendProjection(
  providers: readonly SpendInput[],
  periodName: UsagePeriodName,
  metric: TotalSpendMetric,
): SpendProjection {
  const slices: SpendSlice[] = [];
  for (const { id, usage } of providers) {
    const period = periodOf(usage, periodName);
    if (!period) continue;
    const value = sliceValue(period, metric);
    if (value !== null) slices.push({ id, value, period });
  }
  slices.sort((a, b) => b.value - a.value || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  if (slices.length === 0) return { slices, centerValue: null, costEstimated: false };
  let centerValue: number;
  if (metric === 'costPerMillion') {
    const costs = slices.reduce((sum, s) => sum + (cost(s.period) ?? 0), 0);
    const tokens = slices.reduce((sum, s) => sum + s.period.tokens, 0);
    centerValue = (costs / tokens) * 1_000_000;
  } else {
    centerValue = slices.reduce((sum, s) => sum + s.value, 0);
  }
  const costEstimated = metric !== 'tokens' && slices.some((s) => s.period.costEstimated);
  return { slices, centerValue, costEstimated };
}

export function ringSegments(slices: readonly Pick<SpendSlice, 'id' | 'value'>[]): RingSegment[] {
  const total = slices.reduce((sum, s) => sum + s.value, 0);
  if (!(total > 0)) return [];
  const shares = slices.map((s) => Math.max(s.value / total, 0.025));
  const sum = shares.reduce((a, b) => a + b, 0);
  let start = 0;
  return slices.map((s, i) => {
    const end = start + shares[i] / sum;
    const segment = { id: s.id, start, end };
    start = end;
    return segment;
  });
}

function num(v: number): string {
  const rounded = Math.round(v * 10_000) / 10_000;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

// The SVG path of one segment in a square of `ringDiameter` units, or null when the segment is
// too narrow to draw.
export function segmentPath(segment: Pick<RingSegment, 'start' | 'end'>, layout = TotalCardLayout): string | null {
  const ro = layout.ringDiameter / 2;
  const ri = ro * layout.innerRadiusRatio;
  const g = layout.gapWidth / ro / 2;
  const a0 = -Math.PI / 2 + segment.start * 2 * Math.PI + g;
  const a1 = -Math.PI / 2 + segment.end * 2 * Math.PI - g;
  const span = a1 - a0;
  if (span <= 0.001) return null;
  const pt = (r: number, a: number) => `${num(ro + r * Math.cos(a))} ${num(ro + r * Math.sin(a))}`;
  const l = Math.sin(Math.min(span / 2, Math.PI / 2));
  let c = Math.min(layout.cornerRadius, (ro - ri) / 2);
  c = Math.min(c, (ro * l) / (1 + l));
  if (l < 1) c = Math.min(c, (ri * l) / (1 - l));
  const large = span > Math.PI ? 1 : 0;
  const arc = (r: number, sweep: number, to: string) => `A ${num(r)} ${num(r)} 0 ${large} ${sweep} ${to}`;
  if (c < 0.25) {
    return [
      `M ${pt(ro, a0)}`,
      arc(ro, 1, pt(ro, a1)),
      `L ${pt(ri, a1)}`,
      arc(ri, 0, pt(ri, a0)),
      'Z',
    ].join(' ');
  }
  const bo = Math.asin(Math.min(1, c / (ro - c)));
  const bi = Math.asin(Math.min(1, c / (ri + c)));
  return [
    `M ${pt(ro, a0 + bo)}`,
    arc(ro, 1, pt(ro, a1 - bo)),
    `Q ${pt(ro, a1)} ${pt(ro - c, a1)}`,
    `L ${pt(ri + c, a1)}`,
    `Q ${pt(ri, a1)} ${pt(ri, a1 - bi)}`,
    arc(ri, 0, pt(ri, a0 + bi)),
    `Q ${pt(ri, a0)} ${pt(ri + c, a0)}`,
    `L ${pt(ro - c, a0)}`,
    `Q ${pt(ro, a0)} ${pt(ro, a0 + bo)}`,
    'Z',
  ].join(' ');
}

// The colour token of a provider: the family part of its id.
export function providerColor(id: string): string {
  const family = id.split('@')[0];
  return `var(--provider-${family}, var(--provider))`;
}
