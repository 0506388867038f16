// The numbers behind the usage rows and the trend: model shares with whole percents that sum to
// 100, and the 31-day list of daily tokens.
import type { DailyUsage, ModelUsageEntry } from '../host/types';

export interface ModelShare {
  // Exact share, 0..1.
  share: number;
  percent: number;
}

export function modelShares(models: readonly ModelUsageEntry[]): ModelShare[] {
  const costs = models.map((m) => m.costUsd);
  const costSum = costs.reduce<number>((sum, c) => sum + (c ?? 0), 0);
  const byCost = models.length > 0 && costs.every((c) => c != null) && costSum > 0;
  const tokenSum = models.reduce((sum, m) => sum + m.totalTokens, 0);
  const shares = models.map((m) => {
    if (byCost) return Math.max(0, (m.costUsd as number) / costSum);
    return tokenSum === 0 ? 0 : Math.max(0, m.totalTokens / tokenSum);
  });
  if (!shares.some((s) => s > 0)) return shares.map((share) => ({ share, percent: 0 }));
  const percents = shares.map((s) => Math.floor(s * 100));
  let remainder = 100 - percents.reduce((a, b) => a + b, 0);
  const order = shares
    .map((s, i) => ({ i, fraction: s * 100 - Math.floor(s * 100) }))
    .sort((a, b) => b.fraction - a.fraction || a.i - b.i);
  for (let n = 0; remainder > 0 && order.length > 0; n = (n + 1) % order.length) {
    percents[order[n].i] += 1;
    remainder -= 1;
  }
  return shares.map((share, i) => ({ share, percent: percents[i] }));
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

export function localDateText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The local calendar days from 30 days before today through today, each with its entry of
// `daily` or a zero entry. Days are stepped from local noon so daylight-saving shifts neither
// skip nor repeat a date.
export function trendDays(daily: readonly DailyUsage[], now: number): DailyUsage[] {
  const byDate = new Map(daily.map((d) => [d.date, d]));
  const today = new Date(now);
  const days: DailyUsage[] = [];
  for (let back = 30; back >= 0; back -= 1) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, 12);
    const date = localDateText(day);
    days.push(byDate.get(date) ?? { date, tokens: 0, estimatedCostUsd: null, estimateComplete: true });
  }
  return days;
}

export interface TrendSummary {
  peak: number;
  total: number;
  peakDay: DailyUsage | null;
}

export function trendSummary(days: readonly DailyUsage[]): TrendSummary {
  let peakDay: DailyUsage | null = null;
  let total = 0;
  for (const day of days) {
    total += day.tokens;
    if (peakDay === null || day.tokens > peakDay.tokens) peakDay = day;
  }
  const largest = peakDay?.tokens ?? 0;
  return { peak: Math.max(1, largest), total, peakDay };
}

// Bar height in percent; `floor` is the least height of a day with tokens.
export function barHeight(tokens: number, peak: number, floor: number): number {
  return Math.max(tokens > 0 ? floor : 2, (tokens / peak) * 100);
}

const dateLabelFormat = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

// "Mar 5" for 2026-03-05 read as local noon; a text that is no date stays as it is.
export function dateLabel(text: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return text;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day, 12);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return text;
  return dateLabelFormat.format(date);
}
