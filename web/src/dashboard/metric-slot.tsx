// One metric of a provider card: the quota row with its meter and pace line, the status row, the
// value row (interactive for the Codex reset credits), the usage and trend rows, or the no-data
// form.
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatValueWithUnit, limitText, resetText } from '../core/format';
import { SymbolIcon } from '../core/icons';
import type {
  AppSettings,
  MetricLayout,
  ProviderSnapshot,
  QuotaWindow,
  StatusMetric,
  UsageHistory,
  ValueMetric,
} from '../host/types';
import type { ProviderCatalogView } from './catalog-view';
import { meterFill, paceMarker, quotaReading } from './meter';
import { meterLevel, paceLabel, paceProjection, paceText, parseTime, showsPaceLine, usedShare } from './pace';
import { expirySeverity, ResetCreditsDetail, sortedExpiries, withoutResetsWord } from './reset-credits';
import { TrendRow } from './trend';
import { popoverTop, UsageRow } from './usage-rows';

const ESTIMATED_QUOTA_NOTE = 'Estimated from local usage data and may differ from billed usage.';
const NOT_STARTED_NOTE = 'Sessions start after you send your first message.';

// The card's source note: the first model breakdown note of the periods, else the catalog's.
export function cardSourceNote(usage: UsageHistory, providerId: string, catalog: ProviderCatalogView): string {
  for (const period of [usage.last30Days, usage.today, usage.yesterday]) {
    const note = period?.modelBreakdown?.sourceNote;
    if (note) return note;
  }
  return catalog.localUsageSourceNote(providerId);
}

interface QuotaRowProps {
  window: QuotaWindow;
  now: number;
  settings: AppSettings;
  isSessionWindow: boolean;
  onToggleUsage: () => void;
  onToggleReset: () => void;
}

function PaceLine({ window, now, settings, onToggleReset }: QuotaRowProps) {
  const pace = paceProjection(window, now);
  if (!showsPaceLine(pace, settings.alwaysShowPacing)) return null;
  const label = paceLabel(pace) ?? undefined;
  const text = paceText(pace, (at) => limitText(at, now, settings.resetDisplay, settings.timeFormat));
  if (pace.severity === 'runningOut' && pace.runOutAt !== null) {
    return (
      <button type="button" class="pace-warning" aria-label={text ?? ''} data-tooltip={label} onClick={onToggleReset}>
        <SymbolIcon name="flame-filled" size={11} />
        {text}
      </button>
    );
  }
  if (pace.severity === 'spent' || pace.severity === 'runningOut') {
    return (
      <span
        class="pace-warning"
        role="img"
        aria-label={pace.severity === 'spent' ? 'Limit reached' : 'Will reach limit'}
        data-tooltip={label}
      >
        <SymbolIcon name="flame-filled" size={11} />
        {text ?? ''}
      </span>
    );
  }
  return (
    <span class="pace-text" data-tooltip={pace.severity === 'close' ? label : undefined}>
      {text}
    </span>
  );
}

function Meter({ label, value, fill, level, marker, tooltip }: {
  label: string;
  value: number;
  fill: number;
  level: string;
  marker: number | null;
  tooltip?: string;
}) {
  return (
    <div class="meter-shell">
      <div
        class={`meter meter--${level}`}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value}
        aria-label={`${label} used`}
        data-tooltip={tooltip}
      >
        {fill > 0 && <span class="meter__fill meter__fill--visible" style={{ width: `${fill}%`, minWidth: '5px' }} />}
        {marker !== null && <span class="meter__pace" style={{ '--pace': `${marker}%` }} />}
      </div>
    </div>
  );
}

export function QuotaRow(props: QuotaRowProps) {
  const { window, now, settings, isSessionWindow, onToggleUsage, onToggleReset } = props;
  const pace = paceProjection(window, now);
  const label = paceLabel(pace) ?? undefined;
  const line = showsPaceLine(pace, settings.alwaysShowPacing);
  const display = settings.usageDisplay;
  const reading = quotaReading(window, display);
  const reset = parseTime(window.resetsAt);
  const notStarted = isSessionWindow && window.usedPercent <= 0 && reset !== null && reset > now;
  const other = settings.resetDisplay === 'countdown' ? 'exact' : 'countdown';
  const note = window.sourceNote?.trim() || ESTIMATED_QUOTA_NOTE;
  return (
    <section class="metric" aria-label={`${window.label} quota`}>
      <div class="metric__heading">
        <h3 class="metric__label">
          {window.label}
          {window.estimated && (
            <span class="metric-estimate" role="img" aria-label="Estimated quota" data-tooltip={note}>
              <SymbolIcon name="about" size={11} />
            </span>
          )}
        </h3>
        <PaceLine {...props} />
      </div>
      <Meter
        label={window.label}
        value={usedShare(window)}
        fill={meterFill(window, display)}
        level={meterLevel(pace, window)}
        marker={line && pace.evenPacePercent !== null ? paceMarker(pace.evenPacePercent, display) : null}
        tooltip={label}
      />
      <div class="metric__reading">
        <button type="button" class="metric__value" data-tooltip={reading.tooltip ?? undefined} onClick={onToggleUsage}>
          {reading.text}
        </button>
        {notStarted ? (
          <span class="metric__reset" data-tooltip={NOT_STARTED_NOTE}>
            Not started
          </span>
        ) : (
          <button
            type="button"
            class="metric__reset"
            data-tooltip={
              window.resetsAt == null ? undefined : resetText(window.resetsAt, now, other, settings.timeFormat)
            }
            onClick={onToggleReset}
          >
            {resetText(window.resetsAt, now, settings.resetDisplay, settings.timeFormat)}
          </button>
        )}
      </div>
    </section>
  );
}

export function NoDataRow({ label }: { label: string }) {
  return (
    <section class="metric metric--no-data" aria-label={`${label} quota`}>
      <div class="metric__heading">
        <h3 class="metric__label">{label}</h3>
      </div>
      <Meter label={label} value={0} fill={0} level="normal" marker={null} />
      <div class="metric__reading">
        <span class="metric__value">No data</span>
        <span class="metric__reset">Reset unavailable</span>
      </div>
    </section>
  );
}

export function StatusRow({ label, metric }: { label: string; metric: StatusMetric | undefined }) {
  return (
    <div class="status-row">
      <span class="status-row__label">{label}</span>
      {metric ? (
        <span class={`status-badge status-badge--${metric.tone}`} data-tooltip={metric.subtitle}>
          {metric.text}
        </span>
      ) : (
        <span class="status-reading">No data</span>
      )}
    </div>
  );
}

export function valueReading(metric: ValueMetric | undefined): string {
  if (!metric) return 'No data';
  return metric.values.map((v) => formatValueWithUnit(v.number, v.kind, 'row', v.label)).join(' · ');
}

export function valueTooltip(
  metric: ValueMetric | undefined,
  now: number,
  settings: Pick<AppSettings, 'resetDisplay' | 'timeFormat'>,
): string | null {
  if (!metric) return null;
  if (metric.expiriesAt.length > 0) {
    const head = settings.resetDisplay === 'countdown' ? 'Resets expire in:' : 'Resets expire:';
    const lines = sortedExpiries(metric.expiriesAt).map(
      (expiry, i) => `${i + 1}. ${withoutResetsWord(resetText(expiry, now, settings.resetDisplay, settings.timeFormat))}`,
    );
    return [head, ...lines].join('\n');
  }
  if (metric.values.some((v) => Math.abs(v.number) >= 1000)) {
    return metric.values.map((v) => formatValueWithUnit(v.number, v.kind, 'full', v.label)).join(' · ');
  }
  return null;
}

const OPEN_DELAY_MS = 350;
const CLOSE_DELAY_MS = 180;

export function ValueRow({
  label,
  metric,
  now,
  settings,
}: {
  label: string;
  metric: ValueMetric | undefined;
  now: number;
  settings: AppSettings;
}) {
  const reading = valueReading(metric);
  const estimated = metric?.values.some((v) => v.estimated) ?? false;
  const badge = estimated && (
    <span
      class="value-estimate"
      role="img"
      aria-label="Estimated value"
      data-tooltip="Estimated locally, so it may differ from billed usage."
    >
      <SymbolIcon name="about" size={11} />
    </span>
  );
  return (
    <div class="value-row">
      <span class="value-row__label">
        {label}
        {badge}
      </span>
      {metric?.id === 'rateLimitResets' ? (
        <ResetCreditsReading label={label} metric={metric} reading={reading} now={now} settings={settings} />
      ) : (
        <span class="value-reading" data-tooltip={valueTooltip(metric, now, settings) ?? undefined}>
          {reading}
        </span>
      )}
    </div>
  );
}

function ResetCreditsReading({
  label,
  metric,
  reading,
  now,
  settings,
}: {
  label: string;
  metric: ValueMetric;
  reading: string;
  now: number;
  settings: AppSettings;
}) {
  const [open, setOpen] = useState(false);
  const [top, setTop] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const skipFocusOpen = useRef(false);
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
  const place = () => {
    const bottom = button.current?.getBoundingClientRect().bottom ?? 0;
    setTop(popoverTop(bottom, Math.min(72 + 34 * metric.expiriesAt.length, 340)));
  };
  const scheduleOpen = () => {
    clear(closeTimer);
    if (open || openTimer.current !== null) return;
    place();
    openTimer.current = setTimeout(() => {
      openTimer.current = null;
      setOpen(true);
    }, OPEN_DELAY_MS);
  };
  const scheduleClose = () => {
    clear(openTimer);
    clear(closeTimer);
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setOpen(false);
    }, CLOSE_DELAY_MS);
  };
  const count = Math.max(0, Math.floor(metric.values[0]?.number ?? 0));
  const earliest = sortedExpiries(metric.expiriesAt)[0];
  return (
    <>
      <button
        ref={button}
        type="button"
        class="value-reading value-reading--interactive"
        aria-label={`${label}: ${reading}`}
        aria-expanded={open}
        onPointerEnter={scheduleOpen}
        onPointerLeave={scheduleClose}
        onFocus={() => {
          if (skipFocusOpen.current) {
            skipFocusOpen.current = false;
            return;
          }
          scheduleOpen();
        }}
        onBlur={scheduleClose}
        onClick={() => {
          clear(openTimer);
          clear(closeTimer);
          if (!open) place();
          setOpen(!open);
        }}
      >
        {earliest !== undefined && <span class={`expiry-dot expiry-dot--${expirySeverity(earliest, now)}`} />}
        {reading}
      </button>
      {open && (
        <ResetCreditsDetail
          title={label}
          count={Number.isFinite(count) ? count : 0}
          expiries={metric.expiriesAt}
          now={now}
          timeFormat={settings.timeFormat}
          top={top}
          onEnter={() => clear(closeTimer)}
          onLeave={scheduleClose}
          onDismiss={() => {
            clear(openTimer);
            clear(closeTimer);
            setOpen(false);
            skipFocusOpen.current = true;
            button.current?.focus();
          }}
        />
      )}
    </>
  );
}

export interface MetricSlotProps {
  layout: MetricLayout;
  providerId: string;
  snapshot: ProviderSnapshot;
  settings: AppSettings;
  now: number;
  catalog: ProviderCatalogView;
  onSettingsChange: (settings: AppSettings) => void;
}

export function MetricSlot({ layout, providerId, snapshot, settings, now, catalog, onSettingsChange }: MetricSlotProps) {
  const descriptor = catalog.metric(layout.id);
  if (!descriptor) return null;
  const source = descriptor.source;
  const label = descriptor.label;
  switch (source.kind) {
    case 'quota':
    case 'quotaOrValue': {
      const window = snapshot.quotas.find((q) => q.id === source.sourceId);
      if (window) {
        return (
          <QuotaRow
            window={window}
            now={now}
            settings={settings}
            isSessionWindow={source.sessionWindow ?? false}
            onToggleUsage={() =>
              onSettingsChange({ ...settings, usageDisplay: settings.usageDisplay === 'used' ? 'left' : 'used' })
            }
            onToggleReset={() =>
              onSettingsChange({
                ...settings,
                resetDisplay: settings.resetDisplay === 'countdown' ? 'exact' : 'countdown',
              })
            }
          />
        );
      }
      const value = source.kind === 'quotaOrValue' ? snapshot.valueMetrics.find((v) => v.id === source.sourceId) : undefined;
      return value ? <ValueRow label={label} metric={value} now={now} settings={settings} /> : <NoDataRow label={label} />;
    }
    case 'trend':
      return <TrendRow daily={snapshot.usage.daily} sourceNote={cardSourceNote(snapshot.usage, providerId, catalog)} now={now} />;
    case 'status':
      return <StatusRow label={label} metric={snapshot.statusMetrics.find((s) => s.id === source.sourceId)} />;
    case 'usage': {
      const usage = snapshot.usage;
      const period = source.period === 'today' ? usage.today : source.period === 'yesterday' ? usage.yesterday : usage.last30Days;
      return <UsageRow label={label} period={period ?? null} />;
    }
    case 'value':
      return (
        <ValueRow
          label={label}
          metric={snapshot.valueMetrics.find((v) => v.id === source.sourceId)}
          now={now}
          settings={settings}
        />
      );
    default:
      return null;
  }
}

