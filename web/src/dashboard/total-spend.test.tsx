import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { UsagePeriod } from '../host/types';
import { TotalSpendCard, type TotalSpendCardProps } from './total-spend';
import { testRoot } from './fixtures/root';
import { catalogView, settings } from './fixtures/states';

const { root, show: draw } = testRoot();

const period = (tokens: number, cost: number | null, costEstimated = false): UsagePeriod => ({
  tokens,
  estimatedCostUsd: cost,
  costEstimated,
  estimateComplete: true,
  modelBreakdown: null,
  unknownModels: [],
});
const input = (id: string, today: UsagePeriod | null) => ({
  id,
  usage: { today, yesterday: null, last30Days: null, daily: [], unknownModels: [] },
});

function props(overrides: Partial<TotalSpendCardProps>): TotalSpendCardProps {
  return {
    providers: [input('claude', period(1_000_000, 1)), input('codex', period(1_000_000, 3))],
    settings: settings(),
    catalog: catalogView(),
    onChange: vi.fn(),
    onShare: vi.fn(() => Promise.resolve(true)),
    ...overrides,
  };
}
const show = (p: TotalSpendCardProps) => draw(<TotalSpendCard {...p} />);
const legend = () =>
  [...root.querySelectorAll('.spend-legend li')].map((li) => [
    li.querySelector('.spend-legend__name')?.textContent,
    li.querySelector('.spend-legend__value')?.textContent,
  ]);

describe('total spend card', () => {
  it('centres cost per million on $2.00 MTok over $3.00 and $1.00', async () => {
    await show(props({ settings: settings((s) => (s.totalSpendMetric = 'costPerMillion')) }));
    expect(root.querySelector('.spend-ring__label strong')?.textContent).toBe('$2.00');
    expect(root.querySelector('.spend-ring__label span')?.textContent).toBe('MTok');
    expect(legend()).toEqual([
      ['Codex', '$3.00/MTok'],
      ['Claude', '$1.00/MTok'],
    ]);
    expect(root.querySelector('[aria-label="Share Cost/MTok Screenshot"]')).not.toBeNull();
    expect(root.querySelector('.total-card__info')?.getAttribute('data-tooltip')).toBe('Only includes Claude and Codex.');
  });

  it('draws the cost centre in whole dollars with cents and the estimate note in its tooltip', async () => {
    await show(props({ providers: [input('codex', period(10, 12.4, true))] }));
    const label = root.querySelector('.spend-ring__label') as HTMLElement;
    expect(label.querySelector('strong')?.textContent).toBe('$12');
    expect(label.getAttribute('data-tooltip')).toBe('$12.40 · Estimated locally, so it may be off');
    // One provider: one segment.
    expect(root.querySelectorAll('.spend-ring__segment')).toHaveLength(1);
  });

  it('orders equal values by id and reads the empty line without data', async () => {
    await show(props({ providers: [input('codex', period(5, 2)), input('claude', period(5, 2))] }));
    expect(legend().map((row) => row[0])).toEqual(['Claude', 'Codex']);
    await show(props({ providers: [input('claude', null)], settings: settings((s) => (s.totalSpendMetric = 'tokens')) }));
    expect(root.querySelector('.total-card__empty')?.textContent).toBe('No token data for this period');
    expect(root.querySelector('.spend-ring')).toBeNull();
  });

  it('sets its ten layout properties and writes the period', async () => {
    const p = props({});
    await show(p);
    const section = root.querySelector('.total-spend-section') as HTMLElement;
    expect(section.style.getPropertyValue('--total-ring-size')).toBe('104px');
    expect(section.style.getPropertyValue('--total-legend-size')).toBe('12px');
    await act(() => [...root.querySelectorAll<HTMLButtonElement>('.period-switcher button')][2].click());
    expect((p.onChange as ReturnType<typeof vi.fn>).mock.calls[0][0].totalSpendPeriod).toBe('last30Days');
  });

  it('shows the check for 1,400 ms after a copied share', async () => {
    vi.useFakeTimers();
    await show(props({}));
    const share = root.querySelector('.total-card__share') as HTMLButtonElement;
    const icon = () => share.querySelector('svg')?.innerHTML;
    const before = icon();
    await act(async () => share.click());
    expect(icon()).not.toBe(before);
    await act(() => {
      vi.advanceTimersByTime(1_400);
    });
    expect(icon()).toBe(before);
  });
});
