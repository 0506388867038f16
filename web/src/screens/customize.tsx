// The customize screens: the provider list (which providers, in which order) and one detail screen
// per provider (which metrics, in which section and order, and which two are starred for the tray).
import { useSignal } from '@preact/signals';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import type { ScreenContext } from '../app/screen-context';
import { ProviderMark, SymbolIcon } from '../core/icons';
import { useReorder } from '../core/reorder';
import { ProviderCatalogView } from '../dashboard/catalog-view';
import {
  canStarMore,
  moveMetric,
  moveProvider,
  setMetricEnabled,
  setProviderEnabled,
  togglePinned,
} from '../dashboard/layout-edit';
import { REORDER_INSTRUCTIONS_ID } from '../dashboard/provider-card';
import type { AppSettings, JsonObject, MetricLayout, MetricSection, ProviderLayout } from '../host/types';
import { ApiKeySection, type ApiKeyCommands } from './api-key-section';
import { NameSection } from './name-section';
import './settings-screen.css';
import './customize.css';

export const STARS_DENIED = 'Up to 2 stars per provider';
export const PILL_MS = 2500;
const KEY_SHORTCUTS = 'Alt+ArrowUp Alt+ArrowDown';
const SHAKE_OFFSETS = [0, 5, -5, 5, -5, 5, 0];

function useCatalog(context: ScreenContext) {
  return useMemo(() => ProviderCatalogView.build(context.catalog), [context.catalog]);
}

function Grip({ label, focusable }: { label: string; focusable: boolean }) {
  return (
    <span
      class="reorder-grip"
      role="button"
      tabIndex={focusable ? 0 : -1}
      aria-label={`Move ${label}`}
      aria-describedby={REORDER_INSTRUCTIONS_ID}
      aria-keyshortcuts={KEY_SHORTCUTS}
      data-reorder-handle=""
      data-reorder-touch-handle=""
    >
      <SymbolIcon name="grip-lines" size={16} strokeWidth={2} />
    </span>
  );
}

interface ProviderRowProps {
  layout: ProviderLayout;
  name: string;
  onOpen: () => void;
  onEnable: (enabled: boolean) => void;
  onMove: (targetId: string) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
}

function ProviderRow({ layout, name, onOpen, onEnable, onMove, onReorderStart, onReorderEnd }: ProviderRowProps) {
  const enabled = layout.enabled;
  const ref = useReorder({
    id: layout.id,
    group: 'customize-providers',
    label: name,
    disabled: !enabled,
    gripOnly: true,
    touchGripOnly: true,
    onReorder: onMove,
    onStart: onReorderStart,
    onEnd: onReorderEnd,
  });
  return (
    <div
      ref={ref}
      class={enabled ? 'provider-list-row' : 'provider-list-row inactive'}
      role="listitem"
      data-reorder-group={enabled ? 'customize-providers' : undefined}
      data-reorder-id={enabled ? layout.id : undefined}
    >
      <Grip label={name} focusable={enabled} />
      <button type="button" class="provider-list-main" onClick={onOpen}>
        <ProviderMark providerId={layout.id} size={18} />
        <span class="provider-list-main__text">
          <b>{name}</b>
          <small>{layout.metrics.length} metrics</small>
        </span>
      </button>
      <label class="switch-label">
        <input
          type="checkbox"
          role="switch"
          class="switch"
          aria-label={`Enable ${name}`}
          checked={enabled}
          onChange={(event) => onEnable((event.currentTarget as HTMLInputElement).checked)}
        />
      </label>
      <button type="button" class="chevron" aria-label={`Customize ${name}`} onClick={onOpen}>
        <SymbolIcon name="chevron-right" size={13} strokeWidth={2.2} />
      </button>
    </div>
  );
}

export function CustomizeList({ context }: { context: ScreenContext }) {
  const built = useCatalog(context);
  if (!built.ok) {
    return (
      <div class="notice notice--blocking" role="alert">
        {built.error}
      </div>
    );
  }
  const catalog = built.view;
  const settings = context.settingsState.settings as unknown as AppSettings;
  const h = context.handlers;
  const change = (next: AppSettings) => h.onCustomizationChange(next as unknown as JsonObject);
  return (
    <section class="screen customize-screen" aria-label="Customize">
      <div class="customize-list" role="list">
        {settings.providers
          .filter((layout) => catalog.provider(layout.id) !== undefined)
          .map((layout) => (
            <ProviderRow
              key={layout.id}
              layout={layout}
              name={catalog.displayName(layout.id, settings.providerNames)}
              onOpen={() => h.onOpenProvider(layout.id, true)}
              onEnable={(enabled) => change(setProviderEnabled(settings, layout.id, enabled))}
              onMove={(target) => change(moveProvider(settings, layout.id, target))}
              onReorderStart={h.onReorderStart}
              onReorderEnd={h.onReorderEnd}
            />
          ))}
      </div>
      <button type="button" class="settings-link screen-cross-link" aria-label="Settings" onClick={h.onSettings}>
        <SymbolIcon name="gear" size={17} />
        <span class="screen-cross-link__text">
          <b>Settings</b>
          <small>Notifications, appearance and more</small>
        </span>
        <SymbolIcon name="chevron-right" size={13} strokeWidth={2.2} />
      </button>
    </section>
  );
}

interface MetricRowProps {
  providerId: string;
  metric: MetricLayout;
  label: string;
  pinnable: boolean;
  onStar: (button: HTMLElement) => void;
  onShow: (enabled: boolean) => void;
  onMove: (targetId: string) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
}

function MetricRow({ providerId, metric, label, pinnable, onStar, onShow, onMove, onReorderStart, onReorderEnd }: MetricRowProps) {
  const group = `customize-metrics:${providerId}`;
  const ref = useReorder({
    id: metric.id,
    group,
    label,
    gripOnly: true,
    touchGripOnly: true,
    onReorder: onMove,
    onStart: onReorderStart,
    onEnd: onReorderEnd,
  });
  return (
    <div
      ref={ref}
      class={metric.enabled ? 'customize-metric-row' : 'customize-metric-row disabled'}
      role="listitem"
      data-reorder-group={group}
      data-reorder-id={metric.id}
    >
      <Grip label={label} focusable />
      <span class="customize-metric-name">{label}</span>
      <span class="star-slot">
        {pinnable ? (
          <button
            type="button"
            class={metric.pinned ? 'pin-button pinned' : 'pin-button'}
            aria-label={`${metric.pinned ? 'Unpin' : 'Pin'} ${label}`}
            onClick={(event) => onStar(event.currentTarget as HTMLElement)}
          >
            <SymbolIcon name={metric.pinned ? 'star-filled' : 'star'} size={15} strokeWidth={1.7} />
          </button>
        ) : null}
      </span>
      <label class="switch-label">
        <input
          type="checkbox"
          role="switch"
          class="switch"
          aria-label={`Show ${label}`}
          checked={metric.enabled}
          onChange={(event) => onShow((event.currentTarget as HTMLInputElement).checked)}
        />
      </label>
    </div>
  );
}

const SECTIONS: Array<[MetricSection, string]> = [
  ['alwaysVisible', 'Always Visible'],
  ['onDemand', 'On Demand'],
];

function shake(button: HTMLElement) {
  if (typeof button.animate !== 'function') return;
  button.animate(
    SHAKE_OFFSETS.map((x) => ({ transform: `translateX(${x}px)` })),
    { duration: 400, delay: 100, easing: 'ease-in-out' },
  );
}

export interface CustomizeDetailProps {
  context: ScreenContext;
  providerId: string;
  apiKeys?: ApiKeyCommands;
}

export function CustomizeDetail({ context, providerId, apiKeys }: CustomizeDetailProps) {
  const pill = useSignal<{ message: string; kind: 'success' | 'denied' } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const built = useCatalog(context);
  const settings = context.settingsState.settings as unknown as AppSettings;
  const layout = settings.providers.find((entry) => entry.id === providerId);
  if (!built.ok || !layout) return null;
  const catalog = built.view;
  const h = context.handlers;
  const name = catalog.displayName(providerId, settings.providerNames);
  const change = (next: AppSettings) => h.onCustomizationChange(next as unknown as JsonObject);
  const label = (id: string) => catalog.metric(id)?.label ?? id;

  const showPill = (message: string, kind: 'success' | 'denied') => {
    pill.value = { message, kind };
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      pill.value = null;
    }, PILL_MS);
  };

  const star = (metricId: string, button: HTMLElement) => {
    const own = settings.providers.find((entry) => entry.id === providerId);
    const metric = own?.metrics.find((entry) => entry.id === metricId);
    if (!own || !metric || !catalog.metric(metricId)?.pinnable) return;
    if (!metric.pinned && !canStarMore(own)) {
      showPill(STARS_DENIED, 'denied');
      if (!context.reducedMotion) shake(button);
      return;
    }
    showPill(metric.pinned ? 'Removed from menu bar' : 'Starred for menu bar', 'success');
    change(togglePinned(settings, providerId, metricId));
  };

  return (
    <section class="screen customize-detail" aria-label={`Customize ${name}`}>
      {context.settingsState.renamableProviderIds.includes(providerId) ? (
        <NameSection
          settings={context.settingsState.settings}
          providerId={providerId}
          catalog={catalog}
          onSettingsChange={h.onSettingsChange}
        />
      ) : null}
      {SECTIONS.map(([section, title]) => {
        const metrics = layout.metrics.filter((metric) => metric.section === section);
        return (
          <div class="metric-section" role="group" aria-label={`${title} metrics`} key={section}>
            <h2>{title}</h2>
            <div class="metric-list" role="list">
              {metrics.length === 0 ? (
                <div
                  class="empty-drop-zone"
                  role="listitem"
                  data-reorder-group={`customize-metrics:${providerId}`}
                  data-reorder-id={`section:${section}`}
                >
                  Drag metrics here
                </div>
              ) : (
                metrics.map((metric) => (
                  <MetricRow
                    key={metric.id}
                    providerId={providerId}
                    metric={metric}
                    label={label(metric.id)}
                    pinnable={catalog.metric(metric.id)?.pinnable ?? false}
                    onStar={(button) => star(metric.id, button)}
                    onShow={(enabled) => change(setMetricEnabled(settings, providerId, metric.id, enabled))}
                    onMove={(target) => change(moveMetric(settings, providerId, metric.id, target))}
                    onReorderStart={h.onReorderStart}
                    onReorderEnd={h.onReorderEnd}
                  />
                ))
              )}
            </div>
          </div>
        );
      })}
      <ApiKeySection key={providerId} providerId={providerId} displayName={name} commands={apiKeys} />
      {pill.value ? (
        <div class={`customization-pill customization-pill--${pill.value.kind}`} role="status">
          <SymbolIcon name={pill.value.kind === 'denied' ? 'about' : 'check'} size={15} strokeWidth={2.2} />
          <span>{pill.value.message}</span>
        </div>
      ) : null}
    </section>
  );
}
