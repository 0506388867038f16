// The rows of a provider's picture: what the card shows, in the fixed compact layout.
import { limitText, resetText } from '../core/format';
import type { ProviderCatalogView } from '../dashboard/catalog-view';
import { quotaReading } from '../dashboard/meter';
import { valueReading } from '../dashboard/metric-slot';
import { paceProjection, paceText, usedShare } from '../dashboard/pace';
import { usageReading } from '../dashboard/usage-rows';
import type { AppSettings, ProviderLayout, ProviderSnapshot, QuotaWindow } from '../host/types';
import type { ShareRow } from './share-images';

const NO_DATA = 'No data';

function quotaRow(label: string, window: QuotaWindow, settings: AppSettings, now: number): ShareRow {
  const display = settings.usageDisplay === 'left' ? 'left' : 'used';
  const used = usedShare(window);
  const left = Math.max(0, 100 - used);
  let fill = display === 'used' ? used : left;
  if (window.format === 'dollars' && window.usedValue != null && window.limitValue != null && window.limitValue > 0) {
    const amount = display === 'left' ? Math.max(0, window.limitValue - window.usedValue) : window.usedValue;
    fill = (amount / window.limitValue) * 100;
  }
  const pace = paceProjection(window, now);
  const severity =
    pace.severity === 'spent' || pace.severity === 'runningOut'
      ? 'critical'
      : pace.severity === 'close'
        ? 'warning'
        : used >= 90
          ? 'critical'
          : used >= 80
            ? 'warning'
            : 'normal';
  const resetDisplay = settings.resetDisplay;
  const timeFormat = settings.timeFormat;
  let paceLabel: string | null = null;
  if (pace.severity === 'spent') paceLabel = 'Limit reached';
  else if (pace.severity === 'runningOut')
    paceLabel = limitText(pace.runOutAt, now, resetDisplay, timeFormat);
  else if (pace.severity === 'close' || (pace.severity === 'healthy' && settings.alwaysShowPacing))
    paceLabel = paceText(pace, (at) => limitText(at, now, resetDisplay, timeFormat));
  return {
    kind: 'quota',
    label,
    reading: quotaReading(window, display).text,
    trailing: resetText(window.resetsAt, now, resetDisplay, timeFormat),
    fillPercent: Math.min(100, Math.max(0, fill)),
    severity,
    paceLabel,
  };
}

export function buildShareRows(
  catalog: ProviderCatalogView,
  snapshot: ProviderSnapshot,
  layout: ProviderLayout,
  settings: AppSettings,
  now: number,
): ShareRow[] {
  const metrics = [
    ...layout.metrics.filter((m) => m.enabled && m.section === 'alwaysVisible'),
    ...(layout.expanded ? layout.metrics.filter((m) => m.enabled && m.section === 'onDemand') : []),
  ];
  const rows: ShareRow[] = snapshot.notices.map((notice) => ({
    kind: 'text',
    label: notice.title,
    value: notice.message,
    condensed: false,
  }));
  let lastTextSection: string | null = null;
  for (const metric of metrics) {
    const descriptor = catalog.metric(metric.id);
    if (!descriptor) continue;
    const source = descriptor.source;
    let row: ShareRow | null = null;
    let fromText = false;
    const text = (value: string) => {
      fromText = true;
      return { kind: 'text' as const, label: descriptor.label, value, condensed: lastTextSection === metric.section };
    };
    if (source.kind === 'quota' || source.kind === 'quotaOrValue') {
      const window = snapshot.quotas.find((q) => q.id === source.sourceId);
      if (window) row = quotaRow(descriptor.label, window, settings, now);
      else if (source.kind === 'quotaOrValue') {
        row = text(valueReading(snapshot.valueMetrics.find((v) => v.id === source.sourceId)));
      } else {
        row = {
          kind: 'quota',
          label: descriptor.label,
          reading: NO_DATA,
          trailing: 'Reset unavailable',
          fillPercent: 0,
          severity: 'normal',
          paceLabel: null,
        };
      }
    } else if (source.kind === 'trend') {
      row = { kind: 'trend', label: descriptor.label, daily: snapshot.usage.daily };
    } else if (source.kind === 'status') {
      row = text(snapshot.statusMetrics.find((s) => s.id === source.sourceId)?.text ?? NO_DATA);
    } else if (source.kind === 'value') {
      row = text(valueReading(snapshot.valueMetrics.find((v) => v.id === source.sourceId)));
    } else if (source.kind === 'usage') {
      const period =
        source.period === 'today' ? snapshot.usage.today : source.period === 'yesterday' ? snapshot.usage.yesterday : snapshot.usage.last30Days;
      row = text(usageReading(period));
    }
    if (!row) continue;
    rows.push(row);
    lastTextSection = fromText ? metric.section : null;
  }
  return rows;
}
