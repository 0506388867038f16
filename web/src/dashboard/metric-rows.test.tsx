import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { QuotaWindow, UsagePeriod, ValueMetric } from '../host/types';
import { QuotaRow, ValueRow, valueTooltip } from './metric-slot';
import { TrendRow } from './trend';
import { UsageRow } from './usage-rows';
import { testRoot } from './fixtures/root';
import { FIXTURE_NOW, settings } from './fixtures/states';

const { root, show } = testRoot();

const quota = (extra: Partial<QuotaWindow>): QuotaWindow => ({
  id: 'session',
  label: 'Session',
  usedPercent: 30,
  resetsAt: new Date(FIXTURE_NOW + 3_600_000).toISOString(),
  periodSeconds: 5 * 3600,
  format: 'percent',
  usedValue: null,
  limitValue: null,
  estimated: false,
  ...extra,
});

const period = (extra: Partial<UsagePeriod>): UsagePeriod => ({
  tokens: 0,
  estimatedCostUsd: null,
  costEstimated: false,
  estimateComplete: true,
  modelBreakdown: null,
  unknownModels: [],
  ...extra,
});

describe('quota rows', () => {
  const noop = () => undefined;

  it('reads 70 % left at 30 % used with the marker at 100 minus the even pace', async () => {
    const s = settings((r) => {
      r.usageDisplay = 'left';
      r.alwaysShowPacing = true;
    });
    await show(<QuotaRow window={quota({})} now={FIXTURE_NOW} settings={s} isSessionWindow onToggleUsage={noop} onToggleReset={noop} />);
    expect(root.querySelector('.metric__value')?.textContent).toBe('70% left');
    expect((root.querySelector('.meter__fill') as HTMLElement).style.width).toBe('70%');
    expect(root.querySelector('.meter')?.getAttribute('aria-valuenow')).toBe('30');
    // 4 of 5 hours gone: even pace 80, marker at 20.
    expect((root.querySelector('.meter__pace') as HTMLElement).style.getPropertyValue('--pace')).toBe('20%');
    expect(root.querySelector('.metric__reset')?.textContent).toBe('Resets in 1h');
  });

  it('shows Not started for an unused session window', async () => {
    const toggle = vi.fn();
    await show(
      <QuotaRow window={quota({ usedPercent: 0 })} now={FIXTURE_NOW} settings={settings()} isSessionWindow onToggleUsage={noop} onToggleReset={toggle} />,
    );
    const reset = root.querySelector('.metric__reset') as HTMLElement;
    expect(reset.tagName).toBe('SPAN');
    expect(reset.textContent).toBe('Not started');
    expect(reset.getAttribute('data-tooltip')).toBe('Sessions start after you send your first message.');
  });

  it('shows the flame with an empty text at projected 99.6', async () => {
    // 49.8 % used halfway through.
    const w = quota({ usedPercent: 49.8, resetsAt: new Date(FIXTURE_NOW + 2.5 * 3_600_000).toISOString() });
    await show(<QuotaRow window={w} now={FIXTURE_NOW} settings={settings()} isSessionWindow={false} onToggleUsage={noop} onToggleReset={noop} />);
    const flame = root.querySelector('.pace-warning') as HTMLElement;
    expect(flame.tagName).toBe('SPAN');
    expect(flame.getAttribute('aria-label')).toBe('Will reach limit');
    expect(flame.getAttribute('data-tooltip')).toBe('~100% used at reset');
    expect(flame.textContent).toBe('');
    expect(root.querySelector('.meter')?.className).toBe('meter meter--critical');
  });

  it('reads an unparsable reset time as Reset unavailable', async () => {
    await show(
      <QuotaRow window={quota({ resetsAt: 'later' })} now={FIXTURE_NOW} settings={settings()} isSessionWindow={false} onToggleUsage={noop} onToggleReset={noop} />,
    );
    expect(root.querySelector('.metric__reset')?.textContent).toBe('Reset unavailable');
  });
});

describe('value rows', () => {
  const metric = (extra: Partial<ValueMetric>): ValueMetric => ({ id: 'credits', label: 'Credits', values: [], expiriesAt: [], ...extra });

  it('reads an empty text without values, No data without the metric and — for a non-finite number', async () => {
    await show(<ValueRow label="Credits" metric={metric({})} now={FIXTURE_NOW} settings={settings()} />);
    expect(root.querySelector('.value-reading')?.textContent).toBe('');
    await show(<ValueRow label="Credits" metric={undefined} now={FIXTURE_NOW} settings={settings()} />);
    expect(root.querySelector('.value-reading')?.textContent).toBe('No data');
    await show(
      <ValueRow label="Credits" metric={metric({ values: [{ number: Number.NaN, kind: 'count', estimated: true }] })} now={FIXTURE_NOW} settings={settings()} />,
    );
    expect(root.querySelector('.value-reading')?.textContent).toBe('—');
    expect(root.querySelector('.value-estimate')?.getAttribute('aria-label')).toBe('Estimated value');
  });

  it('lists expiries in text order in the tooltip', () => {
    const m = metric({ expiriesAt: ['2026-12-21T12:00:00Z', '2026-12-19T15:05:00Z'] });
    expect(valueTooltip(m, FIXTURE_NOW, { resetDisplay: 'countdown', timeFormat: 'system' })).toBe(
      'Resets expire in:\n1. 3h 5m\n2. 2d 0h',
    );
  });
});

describe('usage and trend rows', () => {
  it('reads zero tokens with no tooltip and a disabled reading', async () => {
    await show(<UsageRow label="Today" period={period({})} />);
    const reading = root.querySelector('.usage-reading') as HTMLButtonElement;
    expect(reading.textContent).toBe('0 tokens');
    expect(reading.disabled).toBe(true);
    expect(reading.hasAttribute('data-tooltip')).toBe(false);
  });

  it('marks unknown pricing and opens the model popover with 34/33/33', async () => {
    vi.useFakeTimers();
    const models = ['a', 'b', 'c'].map((model) => ({ model, totalTokens: 1000, costUsd: 1 }));
    await show(
      <UsageRow
        label="Today"
        period={period({ tokens: 3000, estimatedCostUsd: 3, costEstimated: true, unknownModels: ['x'], modelBreakdown: { models, sourceNote: 'From logs' } })}
      />,
    );
    expect(root.querySelector('.usage-label-warning')?.getAttribute('data-tooltip')).toBe('Unknown model found\n- x');
    const reading = root.querySelector('.usage-reading') as HTMLButtonElement;
    expect(reading.textContent).toBe('$3.00 · 3K tokens');
    expect(reading.hasAttribute('data-tooltip')).toBe(false);
    await act(() => {
      reading.dispatchEvent(new Event('focus'));
      reading.focus();
      vi.advanceTimersByTime(400);
    });
    const rows = [...root.querySelectorAll('.model-usage-secondary span:first-child')].map((e) => e.textContent);
    expect(rows).toEqual(['34%', '33%', '33%']);
    expect(root.querySelector('.model-usage-source')?.textContent).toBe('From logs');
  });

  it('opens the model popover above a reading near the bottom, clear of the reading', async () => {
    vi.useFakeTimers();
    const real = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('usage-reading') ? new DOMRect(window.innerWidth - 120, window.innerHeight - 68, 100, 20) : real.call(this);
    });
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(280);
    try {
      const models = [{ model: 'a', totalTokens: 1000, costUsd: 1 }];
      await show(<UsageRow label="Today" period={period({ tokens: 1000, modelBreakdown: { models, sourceNote: '' } })} />);
      await act(() => {
        root.querySelector('.usage-reading')!.dispatchEvent(new Event('pointerenter'));
        vi.advanceTimersByTime(400);
      });
      const popover = root.querySelector('.model-usage-detail') as HTMLElement;
      expect(popover.style.top).toBe(`${window.innerHeight - 68 - 7 - 200}px`);
      expect(popover.style.left).toBe(`${window.innerWidth - 8 - 280}px`);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('tooltips an estimated cost without a breakdown', async () => {
    await show(<UsageRow label="Today" period={period({ tokens: 1234, estimatedCostUsd: 2.5, costEstimated: true })} />);
    expect(root.querySelector('.usage-reading')?.getAttribute('data-tooltip')).toBe(
      '$2.50\n1,234 tokens\nEstimated locally, so it may be off',
    );
  });

  it('draws 31 bars with a full peak, 2 % empty days and the 18 % floor; only old days read No data', async () => {
    const today = new Date(FIXTURE_NOW);
    const day = (back: number) => {
      const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, 12);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
    await show(
      <TrendRow
        daily={[
          { date: day(3), tokens: 1_000_000, estimatedCostUsd: null, estimateComplete: true },
          { date: day(1), tokens: 10, estimatedCostUsd: null, estimateComplete: true },
        ]}
        sourceNote="From logs"
        now={FIXTURE_NOW}
      />,
    );
    const heights = [...root.querySelectorAll<HTMLElement>('.trend-bars .trend-bar')].map((b) => b.style.height);
    expect(heights).toHaveLength(31);
    expect(heights[27]).toBe('100%');
    expect(heights[29]).toBe('18%');
    expect(heights[0]).toBe('2%');
    expect(root.querySelector('.trend-bars')?.getAttribute('aria-label')).toMatch(/^30-day token chart\. Peak 1M tokens on \w{3} \d+\.$/);
    await show(<TrendRow daily={[{ date: day(31), tokens: 500, estimatedCostUsd: null, estimateComplete: true }]} sourceNote="" now={FIXTURE_NOW} />);
    expect(root.querySelector('.trend-empty')?.textContent).toBe('No data');
  });
});
