// The total-spend card: the metric menu, the period switcher, the ring of the providers' parts
// with its centre, and the legend.
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatSpend, spendCenterParts } from '../core/format';
import { SymbolIcon } from '../core/icons';
import { SelectMenu } from '../core/select-menu';
import type { AppSettings, TotalSpendMetric, UsagePeriodName } from '../host/types';
import type { ProviderCatalogView } from './catalog-view';
import {
  providerColor,
  ringSegments,
  segmentPath,
  spendProjection,
  TotalCardLayout,
  type SpendInput,
  type SpendProjection,
} from './spend';

const SHARE_CONFIRM_MS = 1_400;

const METRICS: { value: TotalSpendMetric; label: string }[] = [
  { value: 'cost', label: 'Cost' },
  { value: 'costPerMillion', label: 'Cost/MTok' },
  { value: 'tokens', label: 'Tokens' },
];
const PERIODS: { value: UsagePeriodName; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'last30Days', label: '30 Days' },
];
export const EMPTY_LINE: Record<TotalSpendMetric, string> = {
  tokens: 'No token data for this period',
  costPerMillion: 'No cost-per-token data for this period',
  cost: 'No cost data for this period',
};

// The ten layout numbers the style sheet reads from the card.
export function totalCardStyle(layout = TotalCardLayout): Record<string, string> {
  const px = (n: number) => `${n}px`;
  return {
    '--total-card-padding-x': px(layout.cardPaddingX),
    '--total-card-padding-y': px(layout.cardPaddingY),
    '--total-switcher-height': px(layout.switcherHeight),
    '--total-period-size': px(layout.periodFontSize),
    '--total-body-gap': px(layout.bodyGap),
    '--total-legend-gap': px(layout.legendGap),
    '--total-ring-size': px(layout.ringDiameter),
    '--total-center-size': px(layout.centerFontSize),
    '--total-center-unit-size': px(layout.centerUnitFontSize),
    '--total-legend-size': px(layout.legendFontSize),
  };
}

export function joinNames(names: readonly string[]): string {
  return names.join(' and ');
}

export interface TotalSpendCardProps {
  providers: readonly SpendInput[];
  settings: AppSettings;
  catalog: ProviderCatalogView;
  onChange: (settings: AppSettings) => void;
  onShare: (projection: SpendProjection) => Promise<boolean>;
}

export function TotalSpendCard({ providers, settings, catalog, onChange, onShare }: TotalSpendCardProps) {
  const metric = settings.totalSpendMetric;
  const period = settings.totalSpendPeriod;
  const projection = spendProjection(providers, period, metric);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const title = METRICS.find((m) => m.value === metric)?.label ?? 'Cost';
  const names = joinNames(providers.map((p) => catalog.displayName(p.id, settings.providerNames)));
  const periodIndex = Math.max(
    0,
    PERIODS.findIndex((p) => p.value === period),
  );
  const share = async () => {
    let ok = false;
    try {
      ok = await onShare(projection);
    } catch {
      ok = false;
    }
    if (!ok || !live.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, SHARE_CONFIRM_MS);
  };

  const segments = ringSegments(projection.slices);
  const d = TotalCardLayout.ringDiameter;
  let body;
  if (projection.centerValue === null) {
    body = <p class="total-card__empty">{EMPTY_LINE[metric]}</p>;
  } else {
    const center = spendCenterParts(projection.centerValue, metric);
    const estimated = projection.costEstimated && metric !== 'tokens';
    const tooltip = `${formatSpend(projection.centerValue, metric, 'full')}${estimated ? ' · Estimated locally, so it may be off' : ''}`;
    body = (
      <div class="total-card__body">
        <div class="spend-ring">
          <svg viewBox={`0 0 ${d} ${d}`} aria-hidden="true" focusable="false">
            {segments.map((segment) => {
              const path = segmentPath(segment);
              return path === null ? null : (
                <path class="spend-ring__segment" key={segment.id} d={path} style={{ fill: providerColor(segment.id) }} />
              );
            })}
          </svg>
          <div class="spend-ring__label" data-tooltip={tooltip}>
            <strong>{center.primary}</strong>
            <span>{center.unit}</span>
          </div>
        </div>
        <ul class="spend-legend">
          {projection.slices.map((slice) => (
            <li key={slice.id}>
              <span class="spend-legend__dot" style={{ background: providerColor(slice.id) }} />
              <span class="spend-legend__name">{catalog.displayName(slice.id, settings.providerNames)}</span>
              <span class="spend-legend__value">{formatSpend(slice.value, metric, 'row')}</span>
            </li>
          ))}
        </ul>
      </div>
    );
  }

  return (
    <section class="total-spend-section" aria-label="Total Spend" data-total-spend="" style={totalCardStyle()}>
      <div class="total-card__header">
        <div class="total-card__title">
          <SelectMenu
            label="Total Spend Metric"
            value={metric}
            options={METRICS}
            variant="title"
            onChange={(value) => onChange({ ...settings, totalSpendMetric: value as TotalSpendMetric })}
          />
          <span
            class="icon-button icon-button--plain total-card__info"
            role="img"
            aria-label={`Only includes ${names}`}
            data-tooltip={`Only includes ${names}.`}
          >
            <SymbolIcon name="about" size={13} />
          </span>
        </div>
        <button
          type="button"
          class="icon-button icon-button--plain total-card__share"
          aria-label={`Share ${title} Screenshot`}
          data-tooltip="Share Screenshot"
          onClick={() => void share()}
        >
          <SymbolIcon name={copied ? 'check' : 'share'} size={14} />
        </button>
      </div>
      <div class="total-card">
        <div class="period-switcher" role="group" aria-label="Total Spend period">
          <span class="period-switcher__selection" style={{ transform: `translateX(${periodIndex * 100}%)` }} />
          {PERIODS.map((p) => (
            <button
              type="button"
              key={p.value}
              class={p.value === period ? 'active' : undefined}
              aria-pressed={p.value === period}
              onClick={() => onChange({ ...settings, totalSpendPeriod: p.value })}
            >
              {p.label}
            </button>
          ))}
        </div>
        {body}
      </div>
    </section>
  );
}
