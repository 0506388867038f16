// One provider card: the header with grip, name, plan, badge, status mark and logo, then the
// notices, the error row, the metrics, the on-demand divider and the links.
import { useRef } from 'preact/hooks';
import { lastUpdatedText } from '../core/format';
import { ProviderMark, SymbolIcon } from '../core/icons';
import { withInlineCode, withoutBackticks } from '../core/inline-code';
import { useReorder } from '../core/reorder';
import type { AppSettings, MetricLayout, ProviderLayout, ProviderLink, ProviderSnapshot, ProviderState } from '../host/types';
import type { ProviderCatalogView } from './catalog-view';
import { ON_DEMAND_DROP_ID } from './layout-edit';
import { MetricSlot } from './metric-slot';

export const REORDER_INSTRUCTIONS_ID = 'reorder-instructions';
const KEY_SHORTCUTS = 'Alt+ArrowUp Alt+ArrowDown';
const CONFIGURE_ERROR_KINDS = new Set(['authentication', 'permission', 'credentialStorage']);

export interface CardModel {
  provider: ProviderLayout;
  state: ProviderState | undefined;
  snapshot: ProviderSnapshot;
  alwaysMetrics: MetricLayout[];
  demandMetrics: MetricLayout[];
  links: ProviderLink[] | null;
}

export function emptySnapshot(providerId: string): ProviderSnapshot {
  return {
    providerId,
    plan: null,
    quotas: [],
    valueMetrics: [],
    statusMetrics: [],
    notices: [],
    usage: { today: null, yesterday: null, last30Days: null, daily: [], unknownModels: [] },
    warnings: [],
    refreshedAt: '1970-01-01T00:00:00.000Z',
  };
}

export function cardModel(
  provider: ProviderLayout,
  state: ProviderState | undefined,
  catalog: ProviderCatalogView,
): CardModel {
  const enabled = provider.metrics.filter((m) => m.enabled);
  return {
    provider,
    state,
    snapshot: state?.snapshot ?? emptySnapshot(provider.id),
    alwaysMetrics: enabled.filter((m) => m.section === 'alwaysVisible'),
    demandMetrics: enabled.filter((m) => m.section === 'onDemand'),
    links: catalog.provider(provider.id)?.links ?? null,
  };
}

export interface ProviderCardProps {
  model: CardModel;
  name: string;
  catalog: ProviderCatalogView;
  settings: AppSettings;
  now: number;
  morphing: boolean;
  onSettingsChange: (settings: AppSettings) => void;
  onToggleExpanded: () => void;
  onRefresh: () => Promise<void>;
  onConfigure: () => void;
  onOpenLink: (index: number) => void;
  onProviderMenu: (event: MouseEvent) => void;
  onMetricMenu: (event: MouseEvent, metricId: string) => void;
  onMoveProvider: (targetId: string) => void;
  onMoveMetric: (metricId: string, targetId: string) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
}

function StatusSlot({ state, snapshot }: { state: ProviderState | undefined; snapshot: ProviderSnapshot }) {
  let mark = null;
  if (state?.refreshing) {
    mark = (
      <span class="provider-refreshing" role="img" aria-label="Refreshing">
        <SymbolIcon name="refresh" size={13} />
      </span>
    );
  } else if (state?.error) {
    mark = (
      <span class="provider-warning" data-tooltip={withoutBackticks(state.error)}>
        <SymbolIcon name="warning" size={13} />
      </span>
    );
  } else if (snapshot.warnings.length > 0) {
    mark = (
      <span class="provider-warning" role="status" data-tooltip={snapshot.warnings.join('\n')}>
        <SymbolIcon name="warning" size={13} />
        <span class="sr-only">{snapshot.warnings.join(' ')}</span>
      </span>
    );
  }
  return <span class={mark ? 'provider-status-slot active' : 'provider-status-slot'}>{mark}</span>;
}

export function ProviderCard(props: ProviderCardProps) {
  const { model, name, catalog, now, morphing } = props;
  const { provider, state, snapshot } = model;
  const section = useRef<HTMLElement>(null);
  const retry = useRef<HTMLButtonElement>(null);
  const refreshing = state?.refreshing ?? false;
  const outdated = state?.snapshot != null && state.stale;
  const updated = lastUpdatedText(snapshot.refreshedAt, now);
  const links = model.links ?? [];
  const hasMore = model.demandMetrics.length > 0 || links.length > 0;

  const doRetry = async () => {
    if (refreshing) return;
    await props.onRefresh();
    if (retry.current === null || !retry.current.isConnected) section.current?.focus({ preventScroll: true });
  };

  const shell = useReorder({
    id: provider.id,
    group: 'dashboard-providers',
    label: name,
    gripOnly: true,
    touchGripOnly: true,
    onReorder: props.onMoveProvider,
    onStart: props.onReorderStart,
    onEnd: props.onReorderEnd,
  });
  const wrapper = (metric: MetricLayout) => (
    <MetricWrapper key={metric.id} metric={metric} {...props} />
  );

  return (
    <div
      ref={shell}
      class={morphing ? 'provider-reorder-shell provider-reorder-shell--content-morph' : 'provider-reorder-shell'}
      data-provider-id={provider.id}
      data-reorder-group="dashboard-providers"
      data-reorder-id={provider.id}
    >
      <section
        ref={section}
        class="provider-section"
        aria-label={`${name} provider`}
        tabIndex={-1}
        onContextMenu={(event) => {
          event.preventDefault();
          props.onProviderMenu(event);
        }}
      >
        <header class="provider-header" aria-label={`Drag ${name} to reorder`}>
          <span
            class="drag-grip"
            role="button"
            tabIndex={0}
            aria-label={`Move ${name}`}
            aria-describedby={REORDER_INSTRUCTIONS_ID}
            aria-keyshortcuts={KEY_SHORTCUTS}
            data-reorder-handle=""
            data-reorder-touch-handle=""
          >
            <SymbolIcon name="grip-dots" size={12} />
          </span>
          <h2 class="provider-name">{name}</h2>
          {snapshot.plan ? <span class="plan">{snapshot.plan}</span> : null}
          {outdated && (
            <span class="status-badge" data-tooltip={updated}>
              Outdated<span class="sr-only">{`. ${updated}`}</span>
            </span>
          )}
          <StatusSlot state={state} snapshot={snapshot} />
          <span class="provider-mark">
            <ProviderMark providerId={provider.id} size={17} />
          </span>
        </header>
        <div class="provider-card" role="group" aria-label={`${name} usage`} aria-busy={refreshing}>
          {snapshot.notices.map((notice) => (
            <div
              class={`provider-notice-row provider-notice-row--${notice.tone}`}
              role={notice.tone === 'warning' ? 'status' : undefined}
              key={notice.id}
            >
              <span class="provider-notice-icon">
                <SymbolIcon name="warning" size={12} />
              </span>
              <span class="provider-notice-copy">
                <strong>{notice.title}</strong> {withInlineCode(notice.message)}
              </span>
            </div>
          ))}
          {state?.error && (
            <div class="provider-error-row">
              <span class="provider-error-row__icon">
                <SymbolIcon name="warning" size={13} />
              </span>
              <span class="provider-error-row__message" role="alert">
                {withInlineCode(state.error)}
              </span>
              <span class="provider-error-row__actions">
                {catalog.supportsApiKeyConfiguration(provider.id) &&
                  state.errorKind !== null &&
                  CONFIGURE_ERROR_KINDS.has(state.errorKind) && (
                    <button type="button" aria-label={`Configure ${name}`} onClick={props.onConfigure}>
                      Configure
                    </button>
                  )}
                <button
                  ref={retry}
                  type="button"
                  aria-label={`${refreshing ? 'Retrying' : 'Retry'} ${name}`}
                  aria-disabled={refreshing}
                  onClick={() => void doRetry()}
                >
                  {refreshing ? 'Retrying…' : 'Retry'}
                </button>
              </span>
            </div>
          )}
          {model.alwaysMetrics.map(wrapper)}
          {hasMore && (
            <button
              type="button"
              class="demand-divider"
              aria-label={provider.expanded ? 'Show less' : 'Show more'}
              aria-expanded={provider.expanded}
              data-reorder-group={`dashboard-metrics:${provider.id}`}
              data-reorder-id={ON_DEMAND_DROP_ID}
              onClick={props.onToggleExpanded}
            >
              <SymbolIcon name={provider.expanded ? 'chevron-up' : 'chevron-down'} size={12} />
            </button>
          )}
          {hasMore && provider.expanded && (
            <div class="demand-metrics">
              {model.demandMetrics.map(wrapper)}
              {links.length > 0 && (
                <div class="provider-links" style={{ gridTemplateColumns: `repeat(${Math.min(3, Math.max(1, links.length))}, 1fr)` }}>
                  {links.map((link, index) => (
                    <button
                      type="button"
                      key={`${index}-${link.label}`}
                      aria-label={`${link.label}, opens in browser`}
                      onClick={() => props.onOpenLink(index)}
                    >
                      <span>{link.label}</span>
                      <SymbolIcon name="external-link" size={11} />
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
        </div>
      </section>
    </div>
  );
}

function MetricWrapper(props: ProviderCardProps & { metric: MetricLayout }) {
  const { metric, model, catalog, settings, now, morphing } = props;
  const providerId = model.provider.id;
  const label = catalog.metric(metric.id)?.label ?? metric.id;
  const item = useReorder({
    id: metric.id,
    group: `dashboard-metrics:${providerId}`,
    label,
    touchGripOnly: true,
    onReorder: (target) => props.onMoveMetric(metric.id, target),
    onStart: props.onReorderStart,
    onEnd: props.onReorderEnd,
  });
  return (
    <div
      ref={item}
      class={morphing ? 'metric-context-target metric-context-target--content-morph' : 'metric-context-target'}
      role="group"
      aria-label={`${label} options`}
      data-reorder-group={`dashboard-metrics:${providerId}`}
      data-reorder-id={metric.id}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onMetricMenu(event, metric.id);
      }}
    >
      <span
        class="metric-reorder-handle"
        role="button"
        tabIndex={0}
        aria-label={`Move ${label}`}
        aria-describedby={REORDER_INSTRUCTIONS_ID}
        aria-keyshortcuts={KEY_SHORTCUTS}
        data-reorder-handle=""
        data-reorder-touch-handle=""
      >
        <SymbolIcon name="grip-lines" size={12} />
      </span>
      <MetricSlot
        layout={metric}
        providerId={providerId}
        snapshot={model.snapshot}
        settings={settings}
        now={now}
        catalog={catalog}
        onSettingsChange={props.onSettingsChange}
      />
    </div>
  );
}
