// The usage row of one period: tokens and estimated cost, the unknown-pricing mark and the
// model-breakdown popover.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatValue, formatValueWithUnit } from '../core/format';
import { SymbolIcon } from '../core/icons';
import { placePopoverBeside } from '../core/popover-place';
import type { UsagePeriod } from '../host/types';
import { modelShares } from './usage-history';

const OPEN_DELAY_MS = 400;
const CLOSE_DELAY_MS = 180;
const ESTIMATE_NOTE = 'Estimated locally, so it may be off';

export function usageReading(period: UsagePeriod | null): string {
  if (!period) return 'No data';
  const tokens = formatValueWithUnit(period.tokens, 'count', 'row', 'tokens');
  if (period.estimatedCostUsd == null) return tokens;
  return `${formatValue(period.estimatedCostUsd, 'dollars', 'row')} · ${tokens}`;
}

export function usageTooltip(period: UsagePeriod | null): string | null {
  if (!period || (period.modelBreakdown?.models.length ?? 0) > 0) return null;
  const cost = period.estimatedCostUsd;
  const note = cost != null && period.costEstimated;
  if (Math.abs(period.tokens) < 1000 && !(cost != null && Math.abs(cost) >= 1000) && !note) return null;
  const lines: string[] = [];
  if (cost != null) lines.push(formatValue(cost, 'dollars', 'full'));
  lines.push(formatValueWithUnit(period.tokens, 'count', 'full', 'tokens'));
  if (note) lines.push(ESTIMATE_NOTE);
  return lines.join('\n');
}

export function unknownModelsTooltip(models: readonly string[]): string {
  const head = models.length === 1 ? 'Unknown model found' : 'Unknown models found';
  return [head, ...models.map((model) => `- ${model}`)].join('\n');
}

const GAP_PX = 7;

// Top edge of a popover of height `height` below an anchor whose bottom is `bottom`.
export function popoverTop(bottom: number, height: number): number {
  return Math.max(8, Math.min(bottom + 7, window.innerHeight - height - 8));
}


export function UsageRow({ label, period }: { label: string; period: UsagePeriod | null }) {
  const models = period?.modelBreakdown?.models ?? [];
  const [open, setOpen] = useState(false);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reading = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  const clear = (timer: typeof openTimer) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(
    () => () => {
      clear(openTimer);
      clear(closeTimer);
    },
    [],
  );

  const enter = () => {
    if (models.length === 0 || open || openTimer.current !== null) return;
    clear(closeTimer);
    openTimer.current = setTimeout(() => {
      openTimer.current = null;
      setOpen(true);
    }, OPEN_DELAY_MS);
  };
  const leave = () => {
    clear(openTimer);
    clear(closeTimer);
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setOpen(false);
    }, CLOSE_DELAY_MS);
  };

  // Beside the reading, inside the visible content area: below it when it fits, else above, so
  // that it never hides the reading it explains.
  useLayoutEffect(() => {
    if (open && reading.current && popover.current) placePopoverBeside(reading.current, popover.current, GAP_PX);
  }, [open]);

  const tooltip = usageTooltip(period);
  const unknown = period?.unknownModels ?? [];
  const shares = modelShares(models);
  return (
    <div class="usage-row">
      <span class="usage-label">
        {label}
        {unknown.length > 0 && (
          <span
            class="usage-label-warning"
            role="img"
            aria-label="This period used a model with unknown pricing"
            data-tooltip={unknownModelsTooltip(unknown)}
          >
            <SymbolIcon name="warning" size={12} />
          </span>
        )}
      </span>
      <button
        ref={reading}
        type="button"
        class={models.length > 0 ? 'usage-reading usage-reading-interactive' : 'usage-reading'}
        disabled={models.length === 0}
        data-tooltip={tooltip ?? undefined}
        onPointerEnter={enter}
        onFocus={enter}
        onPointerLeave={leave}
        onBlur={leave}
      >
        {usageReading(period)}
      </button>
      {open && period?.modelBreakdown && (
        <div
          ref={popover}
          class="model-usage-detail"
          role="tooltip"
          aria-label={`${label} model usage`}
          onPointerEnter={() => clear(closeTimer)}
          onPointerLeave={leave}
        >
          <h3>{label}</h3>
          <ul class="model-usage-list">
            {models.map((model, i) => (
              <li class="model-usage-row" key={model.model}>
                <div class="model-usage-primary">
                  <span class="model-usage-name" title={model.model}>
                    {model.model}
                  </span>
                  <span>{model.costUsd == null ? '—' : formatValue(model.costUsd, 'dollars', 'row')}</span>
                </div>
                <div class="model-usage-secondary">
                  <span>{`${shares[i].percent}%`}</span>
                  <span>{formatValueWithUnit(model.totalTokens, 'count', 'row', 'tokens')}</span>
                </div>
                <div class="model-usage-meter">
                  <span style={{ width: `${Math.min(100, shares[i].share * 100)}%` }} />
                </div>
              </li>
            ))}
          </ul>
          <p class="model-usage-source">{period.modelBreakdown.sourceNote}</p>
        </div>
      )}
    </div>
  );
}
