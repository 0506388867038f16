// The dashboard's edits of the settings record: each returns a whole new AppSettings.
import type { AppSettings, MetricLayout, ProviderLayout } from '../host/types';

export const ON_DEMAND_DROP_ID = 'section:onDemand';
export const ALWAYS_VISIBLE_DROP_ID = 'section:alwaysVisible';
export const MAX_STARS = 2;

function withProvider(
  settings: AppSettings,
  providerId: string,
  change: (layout: ProviderLayout) => ProviderLayout,
): AppSettings {
  return {
    ...settings,
    providers: settings.providers.map((layout) => (layout.id === providerId ? change(layout) : layout)),
  };
}

function withMetric(
  settings: AppSettings,
  providerId: string,
  metricId: string,
  change: (metric: MetricLayout) => MetricLayout,
): AppSettings {
  return withProvider(settings, providerId, (layout) => ({
    ...layout,
    metrics: layout.metrics.map((metric) => (metric.id === metricId ? change(metric) : metric)),
  }));
}

// Card A dropped on card B: A takes B's index among the enabled providers; the disabled ones
// follow in their old order.
export function moveProvider(settings: AppSettings, sourceId: string, targetId: string): AppSettings {
  if (sourceId === targetId) return settings;
  const enabled = settings.providers.filter((p) => p.enabled);
  const from = enabled.findIndex((p) => p.id === sourceId);
  const to = enabled.findIndex((p) => p.id === targetId);
  if (from < 0 || to < 0) return settings;
  const [moved] = enabled.splice(from, 1);
  enabled.splice(to, 0, moved);
  return { ...settings, providers: [...enabled, ...settings.providers.filter((p) => !p.enabled)] };
}

const SECTION_PREFIX = 'section:';

// Metric A dropped on metric B (A takes B's index and section) or on a section ("section:<name>":
// A goes after the last metric of that section, or to the front of an empty Always Visible and
// the end of an empty On Demand).
export function moveMetric(settings: AppSettings, providerId: string, sourceId: string, targetId: string): AppSettings {
  if (sourceId === targetId) return settings;
  return withProvider(settings, providerId, (layout) => {
    const metrics = [...layout.metrics];
    const from = metrics.findIndex((m) => m.id === sourceId);
    if (from < 0) return layout;
    if (targetId.startsWith(SECTION_PREFIX)) {
      const section = targetId.slice(SECTION_PREFIX.length);
      if (section !== 'alwaysVisible' && section !== 'onDemand') return layout;
      const [moved] = metrics.splice(from, 1);
      let last = -1;
      metrics.forEach((m, i) => {
        if (m.section === section) last = i;
      });
      const at = last >= 0 ? last + 1 : section === 'alwaysVisible' ? 0 : metrics.length;
      metrics.splice(at, 0, { ...moved, section });
      return { ...layout, metrics };
    }
    const to = metrics.findIndex((m) => m.id === targetId);
    if (to < 0) return layout;
    const section = metrics[to].section;
    const [moved] = metrics.splice(from, 1);
    metrics.splice(to, 0, { ...moved, section });
    return { ...layout, metrics };
  });
}

export function hideProvider(settings: AppSettings, providerId: string): AppSettings {
  return withProvider(settings, providerId, (layout) => ({ ...layout, enabled: false }));
}

export function toggleExpanded(settings: AppSettings, providerId: string): AppSettings {
  return withProvider(settings, providerId, (layout) => ({ ...layout, expanded: !layout.expanded }));
}

export function hideMetric(settings: AppSettings, providerId: string, metricId: string): AppSettings {
  return withMetric(settings, providerId, metricId, (metric) => ({ ...metric, enabled: false }));
}

export function togglePinned(settings: AppSettings, providerId: string, metricId: string): AppSettings {
  return withMetric(settings, providerId, metricId, (metric) => ({ ...metric, pinned: !metric.pinned }));
}

// Whether another metric of the provider may be starred.
export function canStarMore(layout: ProviderLayout): boolean {
  return layout.metrics.filter((m) => m.pinned).length < MAX_STARS;
}

export function setProviderEnabled(settings: AppSettings, providerId: string, enabled: boolean): AppSettings {
  return withProvider(settings, providerId, (layout) => ({ ...layout, enabled }));
}

export function setMetricEnabled(settings: AppSettings, providerId: string, metricId: string, enabled: boolean): AppSettings {
  return withMetric(settings, providerId, metricId, (metric) => ({ ...metric, enabled }));
}
