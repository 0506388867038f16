// The dashboard screen: update banner, welcome card, total spend, the provider cards in the
// user's order and their context menus, or the empty state.
import { useEffect, useRef, useState } from 'preact/hooks';
import { springDurationMs } from '../core/motion';
import { SymbolIcon } from '../core/icons';
import type { CommandFailure } from '../host/failure';
import type { AppSettings, SettingsState, UpdateCheckResult, UpdateProgress, UsageState } from '../host/types';
import type { ProviderCatalogView } from './catalog-view';
import {
  ContextMenu,
  menuPosition,
  METRIC_MENU_HEIGHT,
  PROVIDER_MENU_HEIGHT,
  PROVIDER_MENU_HEIGHT_WITH_RENAME,
  type MenuEntry,
} from './context-menu';
import { canStarMore, hideMetric, hideProvider, moveMetric, moveProvider, togglePinned, toggleExpanded } from './layout-edit';
import { cardModel, emptySnapshot, ProviderCard } from './provider-card';
import type { SpendInput, SpendProjection } from './spend';
import { TotalSpendCard } from './total-spend';
import { useFlip } from './flip';
import './dashboard.css';

// The spring duration plus two frames, while the style sheet animates a card's height.
export const MORPH_MS = 664;

export interface DashboardProps {
  viewState: UsageState;
  catalog: ProviderCatalogView;
  renamableProviderIds: SettingsState['renamableProviderIds'];
  settings: AppSettings;
  now: number;
  reducedMotion: boolean;
  updateStatus: UpdateCheckResult | null;
  installingUpdate: boolean;
  updateProgress: UpdateProgress | null;
  updateError: CommandFailure | null;
  onSettingsChange: (settings: AppSettings) => void;
  onCustomizationChange: (settings: AppSettings) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
  onCustomize: () => void;
  onOpenProviderCustomize: (providerId: string) => void;
  onRenameProvider: (providerId: string) => void;
  onShare: (providerId: string) => void;
  onShareTotal: (projection: SpendProjection) => Promise<boolean>;
  onRefresh: (providerId: string) => Promise<void>;
  onOpenProviderLink: (providerId: string, linkIndex: number) => void;
  onContentMorph: () => void;
  onInstallUpdate: () => void;
  onOpenUpdatePage: () => void;
}

type MenuState =
  | { kind: 'provider'; providerId: string; x: number; y: number; fromKeyboard: boolean }
  | { kind: 'metric'; providerId: string; metricId: string; x: number; y: number; fromKeyboard: boolean }
  | null;

function UpdateBanner(props: DashboardProps) {
  const { updateStatus: status, installingUpdate: installing, updateProgress: progress, updateError: error } = props;
  if (!status || !status.available || status.version === props.settings.dismissedUpdateVersion) return null;
  let primary: string;
  if (!status.installable) primary = 'Download from GitHub';
  else if (installing) primary = 'Updating…';
  else if (error?.retryable) primary = 'Try Again';
  else primary = 'Install Update';
  let bar = null;
  if (installing && progress) {
    let width: number;
    let value: number | undefined;
    let caption: string;
    if (progress.phase === 'installing') {
      width = 100;
      value = 100;
      caption = 'Installing update…';
    } else if (progress.phase === 'retrying') {
      width = progress.percent ?? 8;
      value = progress.percent ?? undefined;
      caption = 'Download interrupted. Retrying…';
    } else if (progress.percent == null) {
      width = 8;
      value = undefined;
      caption = 'Downloading update…';
    } else {
      width = progress.percent;
      value = progress.percent;
      caption = `Downloading update… ${progress.percent}%`;
    }
    bar = (
      <div class="update-progress">
        <div role="progressbar" aria-label="Update download" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
          <span style={{ width: `max(8%, ${width}%)` }} />
        </div>
        <span>{caption}</span>
      </div>
    );
  }
  return (
    <section class="hint-card update-banner" aria-label="Update Available">
      <span class="hint-card__icon">
        <SymbolIcon name="refresh" size={22} />
      </span>
      <div class="update-banner__copy">
        <h2>Update Available</h2>
        <p>{`Tallyfern ${status.version ?? ''} is ready to download.`}</p>
        {status.body ? (
          <details class="update-notes">
            <summary>What’s new</summary>
            <p>{status.body}</p>
          </details>
        ) : null}
        {bar}
        {error && (
          <div class="update-error" role="alert">
            <strong>{error.message}</strong>
            {error.action ? <p>{error.action}</p> : null}
          </div>
        )}
        <div class="update-actions">
          <button
            type="button"
            class="update-primary-action"
            disabled={installing}
            onClick={status.installable ? props.onInstallUpdate : props.onOpenUpdatePage}
          >
            {primary}
          </button>
          {status.installable && !installing && (
            <button type="button" class="update-release-action" onClick={props.onOpenUpdatePage}>
              View Release
            </button>
          )}
        </div>
      </div>
      <button
        type="button"
        class="hint-card__dismiss"
        aria-label="Dismiss"
        onClick={() => props.onSettingsChange({ ...props.settings, dismissedUpdateVersion: status.version ?? null })}
      >
        <SymbolIcon name="close" size={12} />
      </button>
    </section>
  );
}

function WelcomeCard({ settings, reducedMotion, onCustomize, onSettingsChange }: DashboardProps) {
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  if (settings.detectionNoticeDismissed && !leaving) return null;
  const dismiss = () => {
    const duration = springDurationMs(reducedMotion);
    if (duration > 0) {
      setLeaving(true);
      timer.current = setTimeout(() => {
        timer.current = null;
        setLeaving(false);
      }, duration);
    }
    onSettingsChange({ ...settings, detectionNoticeDismissed: true });
  };
  return (
    <section class={leaving ? 'detection-card detection-card--leaving' : 'detection-card'} aria-label="Welcome to Tallyfern">
      <h2>Welcome to Tallyfern</h2>
      <p>We set you up with the AI tools found on your computer. Add or hide providers any time.</p>
      <button type="button" onClick={onCustomize} disabled={leaving}>
        Open Customize
      </button>
      <button type="button" class="dismiss" aria-label="Dismiss" onClick={dismiss} disabled={leaving}>
        <SymbolIcon name="close" size={12} />
      </button>
    </section>
  );
}

export function Dashboard(props: DashboardProps) {
  const { viewState, catalog, settings, now, reducedMotion } = props;
  const [menu, setMenu] = useState<MenuState>(null);
  const [morphing, setMorphing] = useState<string | null>(null);
  const morphTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => {
      window.removeEventListener('click', close);
      if (morphTimer.current !== null) clearTimeout(morphTimer.current);
    };
  }, []);
  useEffect(() => {
    if (!menu) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenu(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menu !== null]);

  const shown = settings.providers.filter((p) => p.enabled && catalog.provider(p.id) !== undefined);
  const models = shown.map((p) => cardModel(p, viewState.providers[p.id], catalog));
  const spendInputs: SpendInput[] = shown
    .filter((p) => catalog.supportsSpend(p.id))
    .map((p) => ({ id: p.id, usage: (viewState.providers[p.id]?.snapshot ?? emptySnapshot(p.id)).usage }));
  const name = (id: string) => catalog.displayName(id, settings.providerNames);

  useFlip(root, reducedMotion || morphing !== null);

  const toggle = (providerId: string) => {
    props.onContentMorph();
    props.onSettingsChange(toggleExpanded(settings, providerId));
    if (morphTimer.current !== null) clearTimeout(morphTimer.current);
    morphTimer.current = null;
    if (reducedMotion) return;
    setMorphing(providerId);
    morphTimer.current = setTimeout(() => {
      morphTimer.current = null;
      setMorphing(null);
    }, MORPH_MS);
  };

  type MenuTarget = { kind: 'provider'; providerId: string } | { kind: 'metric'; providerId: string; metricId: string };
  const open = (event: MouseEvent, next: MenuTarget) => {
    const height =
      next.kind === 'metric'
        ? METRIC_MENU_HEIGHT
        : props.renamableProviderIds.includes(next.providerId)
          ? PROVIDER_MENU_HEIGHT_WITH_RENAME
          : PROVIDER_MENU_HEIGHT;
    const { x, y } = menuPosition(event.clientX, event.clientY, height);
    setMenu({ ...next, x, y, fromKeyboard: event.button !== 2 } as MenuState);
  };

  let menuView = null;
  const menuLayout = menu ? settings.providers.find((p) => p.id === menu.providerId) : undefined;
  if (menu && menuLayout) {
    const id = menu.providerId;
    const refresh: MenuEntry = { label: `Refresh ${name(id)}`, icon: 'refresh', onSelect: () => void props.onRefresh(id) };
    const customize: MenuEntry = { label: 'Customize…', icon: 'sliders', onSelect: () => props.onOpenProviderCustomize(id) };
    let entries: MenuEntry[];
    if (menu.kind === 'provider') {
      entries = [
        { label: `Hide ${name(id)}`, icon: 'power', danger: true, onSelect: () => props.onCustomizationChange(hideProvider(settings, id)) },
        'separator',
        refresh,
        ...(props.renamableProviderIds.includes(id)
          ? [{ label: 'Rename…', icon: 'edit', onSelect: () => props.onRenameProvider(id) }]
          : []),
        customize,
        'separator',
        { label: 'Share Screenshot', icon: 'share', onSelect: () => props.onShare(id) },
      ];
    } else {
      const metricId = menu.metricId;
      const layout = menuLayout.metrics.find((m) => m.id === metricId);
      const pinnable = catalog.metric(metricId)?.pinnable ?? false;
      entries = [
        { label: 'Hide', icon: 'power', danger: true, onSelect: () => props.onCustomizationChange(hideMetric(settings, id, metricId)) },
        ...(pinnable && layout
          ? [
              {
                label: layout.pinned ? 'Unstar' : 'Star for menu bar',
                icon: layout.pinned ? 'star-filled' : 'star',
                disabled: !layout.pinned && !canStarMore(menuLayout),
                onSelect: () => props.onCustomizationChange(togglePinned(settings, id, metricId)),
              },
            ]
          : []),
        'separator',
        refresh,
        customize,
      ];
    }
    menuView = (
      <ContextMenu
        label={menu.kind === 'provider' ? `${name(id)} options` : 'Metric options'}
        entries={entries}
        x={menu.x}
        y={menu.y}
        fromKeyboard={menu.fromKeyboard}
        onClose={() => setMenu(null)}
      />
    );
  }

  return (
    <div class="dashboard" ref={root}>
      <UpdateBanner {...props} />
      <WelcomeCard {...props} />
      {settings.showTotalSpend && spendInputs.length > 0 && (
        <TotalSpendCard
          providers={spendInputs}
          settings={settings}
          catalog={catalog}
          onChange={props.onSettingsChange}
          onShare={props.onShareTotal}
        />
      )}
      {models.map((model) => (
        <ProviderCard
          key={model.provider.id}
          model={model}
          name={name(model.provider.id)}
          catalog={catalog}
          settings={settings}
          now={now}
          morphing={morphing === model.provider.id}
          onSettingsChange={props.onSettingsChange}
          onToggleExpanded={() => toggle(model.provider.id)}
          onRefresh={() => props.onRefresh(model.provider.id)}
          onConfigure={() => props.onOpenProviderCustomize(model.provider.id)}
          onOpenLink={(index) => props.onOpenProviderLink(model.provider.id, index)}
          onProviderMenu={(event) => open(event, { kind: 'provider', providerId: model.provider.id })}
          onMetricMenu={(event, metricId) => open(event, { kind: 'metric', providerId: model.provider.id, metricId })}
          onMoveProvider={(target) => props.onCustomizationChange(moveProvider(settings, model.provider.id, target))}
          onMoveMetric={(metricId, target) =>
            props.onCustomizationChange(moveMetric(settings, model.provider.id, metricId, target))
          }
          onReorderStart={props.onReorderStart}
          onReorderEnd={props.onReorderEnd}
        />
      ))}
      {menuView}
      {models.length === 0 && <p class="empty-dashboard">Turn on Customize to choose what to show.</p>}
    </div>
  );
}

