// The root of the panel page: the usage and the catalog, the screens and the moves between them,
// the header, the floating chrome, the footer and its options menu, the About card, the notice and
// the pill, the shortcuts, the core's events and the handlers the screens call.
import { useComputed, useSignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { ProgramMark, SymbolIcon } from '../core/icons';
import { slideOffset, springDurationMs, springEase, systemPrefersReducedMotion } from '../core/motion';
import { SettingsStore } from '../core/settings-store';
import { hasShell } from '../host/bridge';
import * as client from '../host/client';
import type {
  AppSettings,
  JsonObject,
  PanelHeightMode,
  ProviderCatalog,
  ProviderLayout,
  ProviderSnapshot,
  SettingsState,
  UpdateCheckResult,
  UpdateProgress,
  UsageState,
} from '../host/types';
import { ConfirmationSheet } from './confirmation-sheet';
import { RenameSheet, customName, withCustomName } from './rename-sheet';
import { ProviderCatalogView } from '../dashboard/catalog-view';
import { copyCanvas, drawProviderImage, drawTotalImage, type TotalImageInput } from './share-images';
import { buildShareRows } from './share-rows';
import { PanelFitter, PanelHeightControl } from './panel-fitter';
import {
  BACKEND_UNAVAILABLE,
  CLOCK_TICK_MS,
  CUSTOMIZATION_RESET_FAILED,
  EVENT_BRIDGE_UNAVAILABLE,
  NOTIFICATION_REQUEST_FAILED,
  NOTIFICATION_SETTINGS_FAILED,
  PILL_MS,
  PRODUCT,
  REFRESH_FAILED,
  PROVIDER_SHARE_FAILED,
  SETTINGS_RESET_FAILED,
  TOTAL_SHARE_FAILED,
  UNDO_LIMIT,
  VERSION,
  WINDOW_MOVE_FAILED,
  backTarget,
  keyHints,
  nextRefreshText,
  platformFromAgent,
  providerDisplayName,
  screenOrder,
  screenTitle,
  type Platform,
  type Screen,
} from './shell-texts';
import { SubscriptionSet } from './subscription_set';
import { UpdateController, type UpdateError } from './update-controller';
import './app-shell.css';

const emptyUsage: UsageState = { providers: {}, lastFullRefreshAt: null };
const emptyCatalog: ProviderCatalog = { providers: [], apiKeyProviderIds: [] };

const TEXT_FIELDS = 'input, textarea';
const ENTER_IGNORED =
  'button, a, input, select, textarea, summary, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="menuitem"], [role="option"], [role="combobox"]';

function copy<T>(value: T): T {
  return structuredClone(value);
}

function providerLayouts(settings: JsonObject | undefined): Array<{ id: string; enabled?: boolean }> {
  const providers = settings?.providers;
  return Array.isArray(providers) ? (providers as Array<{ id: string; enabled?: boolean }>) : [];
}

export interface ShellHandlers {
  onSettingsChange: (settings: JsonObject) => void;
  onCustomizationChange: (settings: JsonObject) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
  onCustomize: () => void;
  onSettings: () => void;
  onOpenProvider: (providerId: string, moveFocus: boolean) => void;
  onRefresh: (providerId: string) => Promise<void>;
  onOpenProviderLink: (providerId: string, linkIndex: number) => void;
  onShare: (providerId: string) => void;
  onRenameProvider: (providerId: string) => void;
  onShareTotal: (input: TotalImageInput) => Promise<boolean>;
  onContentMorph: () => void;
  onInstallUpdate: () => void;
  onOpenUpdatePage: () => void;
  onCheckForUpdates: () => void;
  onPanelHeightModeChange: (mode: PanelHeightMode) => void;
  onRequestNotifications: () => void;
  onOpenNotificationSettings: () => void;
  onResetAllSettings: () => void;
  onCopyLogPath: () => Promise<void>;
  onOpenLogFolder: () => Promise<void>;
}

// What a screen is drawn from: the shell's state and its handlers.
export interface ScreenContext {
  usage: UsageState;
  catalog: ProviderCatalog;
  settingsState: SettingsState;
  now: number;
  reducedMotion: boolean;
  platform: Platform;
  panelHeightMode: PanelHeightMode;
  updateStatus: UpdateCheckResult | null;
  updateError: UpdateError | null;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  updateProgress: UpdateProgress | null;
  handlers: ShellHandlers;
}

export type ScreenRenderer = (screen: Screen, context: ScreenContext) => ComponentChildren;

// The dashboard's catalog list, until the screens plug in.
export function defaultScreens(name: Screen, context: ScreenContext): ComponentChildren {
  if (name === 'dashboard') {
    return (
      <ul class="providers" aria-label="Providers">
        {context.catalog.providers.map((provider) => (
          <li
            class="provider"
            data-provider-id={provider.id}
            data-source={context.usage.providers[provider.id]?.source ?? 'none'}
            key={provider.id}
          >
            <span class="provider__name">
              {providerDisplayName(provider.id, context.settingsState.settings, context.catalog)}
            </span>
          </li>
        ))}
      </ul>
    );
  }
  if (name === 'phone') return <h2 class="screen-placeholder">Connect to my phone</h2>;
  return <div class="screen-placeholder" />;
}

export interface Slide {
  from: Screen;
  direction: 1 | -1;
}

export function AppShell({ screens = defaultScreens }: { screens?: ScreenRenderer } = {}) {
  const usage = useSignal<UsageState>(emptyUsage);
  const catalog = useSignal<ProviderCatalog>(emptyCatalog);
  const screen = useSignal<Screen>('dashboard');
  const slide = useSignal<Slide | null>(null);
  const now = useSignal(Date.now());
  const notice = useSignal<string | null>(null);
  const bootstrapped = useSignal(false);
  const systemReduced = useSignal(systemPrefersReducedMotion());
  const reordering = useSignal(false);
  const pill = useSignal<string | null>(null);
  const sheets = useSignal({ customization: false, settings: false });
  const pending = useSignal<{ customization: boolean; settings: boolean; provider: string | null }>({
    customization: false,
    settings: false,
    provider: null,
  });
  const aboutOpen = useSignal(false);
  const renameTarget = useSignal<{ providerId: string; initial: string } | null>(null);
  const menuOpen = useSignal(false);
  const shareOpen = useSignal(false);

  const undoStack = useRef<JsonObject[]>([]);
  const reorderSnapshot = useRef<JsonObject | null>(null);
  const pillTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mainRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDetailsElement>(null);
  const summaryRef = useRef<HTMLElement>(null);
  const aboutClose = useRef<HTMLButtonElement>(null);
  const backButton = useRef<HTMLButtonElement>(null);
  const focusBack = useRef(false);
  const platform = useMemo(() => platformFromAgent(navigator.userAgent), []);
  const hints = keyHints(platform);

  const store = useMemo(() => new SettingsStore((message) => (notice.value = message)), []);
  const updates = useMemo(() => new UpdateController(), []);
  const settingsState = store.state;
  const settings = () => settingsState.peek()?.settings;

  const reducedMotion = useComputed(
    () => systemReduced.value || settingsState.value?.settings.reduceAnimations === true,
  );
  const floating = useComputed(() => {
    const state = settingsState.value;
    return state !== null && (!state.trayAvailable || state.settings.windowMode === 'floating');
  });
  const anyRefreshing = useComputed(() => Object.values(usage.value.providers).some((p) => p.refreshing));

  const height = useMemo(
    () =>
      new PanelHeightControl(
        () => fitter.scheduleFit(),
        (message) => (notice.value = message),
        platform === 'windows',
      ),
    [],
  );
  const fitter = useMemo(
    () =>
      new PanelFitter({
        screen: () => screen.peek(),
        anyRefreshing: () => anyRefreshing.peek(),
        reordering: () => reordering.peek(),
        automatic: () => height.mode.peek() === 'automatic',
        reducedMotion: () => reducedMotion.peek(),
        onError: (message) => (notice.value = message),
      }),
    [],
  );

  const displayName = (id: string) => providerDisplayName(id, settings() ?? null, catalog.peek());

  const showPill = (text: string) => {
    pill.value = text;
    if (pillTimer.current !== null) clearTimeout(pillTimer.current);
    pillTimer.current = setTimeout(() => {
      pillTimer.current = null;
      pill.value = null;
    }, PILL_MS);
  };

  // Screens and their slide.
  const go = (next: Screen) => {
    const current = screen.peek();
    if (next === current) return;
    const direction = screenOrder(next) >= screenOrder(current) ? 1 : -1;
    slide.value = reducedMotion.peek() ? null : { from: current, direction };
    screen.value = next;
  };

  const closeMenus = () => {
    menuOpen.value = false;
    shareOpen.value = false;
    if (menuRef.current) menuRef.current.open = false;
  };

  const hidePanelState = () => {
    closeMenus();
    aboutOpen.value = false;
    sheets.value = { customization: false, settings: false };
    renameTarget.value = null;
    pending.value = { customization: false, settings: false, provider: null };
    if (pillTimer.current !== null) clearTimeout(pillTimer.current);
    pillTimer.current = null;
    pill.value = null;
    contentRef.current?.scrollTo?.({ top: 0 });
    if (contentRef.current) contentRef.current.scrollTop = 0;
    go('dashboard');
  };

  const dismiss = () => {
    hidePanelState();
    void client.dismissMainWindow().catch(() => undefined);
  };

  const back = () => {
    const target = backTarget(screen.peek());
    if (target === null) dismiss();
    else go(target);
  };

  // Settings handlers.
  const settingsChange = (next: JsonObject) => {
    notice.value = null;
    const windowModeChanged = next.windowMode !== settings()?.windowMode;
    if (windowModeChanged) fitter.beginContentMorph();
    const saved = store.save(next);
    if (windowModeChanged) void saved.then(() => height.readEdge());
  };

  const pushUndo = (entry: JsonObject) => {
    undoStack.current.push(entry);
    if (undoStack.current.length > UNDO_LIMIT) undoStack.current.splice(0, undoStack.current.length - UNDO_LIMIT);
  };

  const customizationChange = (next: JsonObject) => {
    if (reorderSnapshot.current !== null) {
      store.setDraftSettings(next);
      notice.value = null;
      return;
    }
    const current = settings();
    if (current) pushUndo(copy(current));
    settingsChange(next);
  };

  const reorderStart = () => {
    const current = settings();
    if (current && reorderSnapshot.current === null) {
      reorderSnapshot.current = copy(current);
      store.beginDraft();
    }
    reordering.value = true;
    fitter.scheduleFit();
  };

  const reorderEnd = (changed: boolean, cancelled: boolean) => {
    if (!settings()) {
      store.endDraft();
      return;
    }
    const snapshot = reorderSnapshot.current;
    reorderSnapshot.current = null;
    reordering.value = false;
    if (changed && snapshot) {
      if (cancelled) {
        store.setDraftSettings(snapshot);
      } else {
        pushUndo(snapshot);
        settingsChange(settings()!);
      }
    }
    store.endDraft();
    setTimeout(() => fitter.scheduleFit(), 0);
  };

  const undo = () => {
    const entry = undoStack.current.pop();
    const current = settings();
    if (!entry || !current) return;
    settingsChange({
      ...current,
      providers: entry.providers,
      detectionNoticeDismissed: entry.detectionNoticeDismissed,
    });
  };

  const markRefreshing = (ids: string[], refreshing: boolean) => {
    const providers = { ...usage.peek().providers };
    for (const id of ids) if (providers[id]) providers[id] = { ...providers[id], refreshing };
    usage.value = { ...usage.peek(), providers };
  };

  const refreshAll = () => {
    if (anyRefreshing.peek()) return;
    const ids = Object.keys(usage.peek().providers);
    markRefreshing(ids, true);
    client.refreshUsage().then(
      (state) => (usage.value = state),
      () => {
        markRefreshing(ids, false);
        notice.value = REFRESH_FAILED;
      },
    );
  };

  const refreshProvider = (id: string): Promise<void> => {
    const state = usage.peek().providers[id];
    if (!state || state.refreshing) return Promise.resolve();
    markRefreshing([id], true);
    return client.refreshProviderUsage(id).then(
      (next) => {
        usage.value = next;
      },
      () => {
        markRefreshing([id], false);
        notice.value = `${displayName(id)} usage could not be refreshed.`;
      },
    );
  };

  const resetCustomization = async () => {
    const current = settings();
    if (!current || pending.peek().customization) return;
    pending.value = { ...pending.peek(), customization: true };
    const before = copy(current);
    try {
      await store.runMutation(client.resetCustomization);
      pushUndo(before);
    } catch {
      notice.value = CUSTOMIZATION_RESET_FAILED;
    } finally {
      pending.value = { ...pending.peek(), customization: false };
      sheets.value = { ...sheets.peek(), customization: false };
    }
  };

  const resetProvider = async (id: string) => {
    const current = settings();
    if (!current || pending.peek().provider !== null) return;
    if (!providerLayouts(current).some((layout) => layout.id === id)) return;
    const before = copy(current);
    pending.value = { ...pending.peek(), provider: id };
    try {
      await store.runMutation((s, a) => client.resetProviderCustomization(id, s, a));
      pushUndo(before);
    } catch {
      notice.value = `${displayName(id)} customization could not be reset.`;
    } finally {
      pending.value = { ...pending.peek(), provider: null };
    }
  };

  const resetAllSettings = async () => {
    const current = settings();
    if (!current || pending.peek().settings) return;
    if (current.windowMode !== 'popup') fitter.beginContentMorph();
    pending.value = { ...pending.peek(), settings: true };
    try {
      await height.pendingChanges();
      await store.runMutation(client.resetAllSettings);
      undoStack.current = [];
      void height.readMode();
      void height.readEdge();
      notice.value = null;
      showPill('All settings restored');
    } catch {
      notice.value = SETTINGS_RESET_FAILED;
      void height.readMode();
    } finally {
      pending.value = { ...pending.peek(), settings: false };
      sheets.value = { ...sheets.peek(), settings: false };
    }
  };

  const requestNotifications = () => {
    if (!settings()) return;
    client.requestNotificationPermission().then(
      (state) => store.acceptExternalState(state),
      () => (notice.value = NOTIFICATION_REQUEST_FAILED),
    );
  };

  const openNotificationSettings = () => {
    client.openNotificationSettings().catch(() => (notice.value = NOTIFICATION_SETTINGS_FAILED));
  };

  const toggleWindowMode = () => {
    const state = settingsState.peek();
    if (!state?.trayAvailable) return;
    settingsChange({ ...state.settings, windowMode: floating.peek() ? 'popup' : 'floating' });
  };

  const checkForUpdates = (manual: boolean) =>
    updates.check(
      manual,
      (checkedAt) => {
        const current = settings();
        if (current) settingsChange({ ...current, lastUpdateCheckAt: checkedAt });
      },
      showPill,
    );

  const closeRename = () => {
    const target = renameTarget.peek();
    renameTarget.value = null;
    if (!target) return;
    requestAnimationFrame(() => {
      const card = [...document.querySelectorAll<HTMLElement>('[data-provider-id]')].find(
        (element) => element.dataset.providerId === target.providerId,
      );
      card?.querySelector<HTMLElement>('[data-reorder-touch-handle]')?.focus();
    });
  };

  const rename = (name: string) => {
    const target = renameTarget.peek();
    const current = settings();
    if (target && current) {
      const next = withCustomName(current, target.providerId, name);
      if (next) settingsChange(next);
    }
    closeRename();
  };

  const openAbout = () => {
    closeMenus();
    aboutOpen.value = true;
  };

  const closeAbout = () => {
    aboutOpen.value = false;
    summaryRef.current?.focus();
  };

  const quit = () => void client.quitApp().catch(() => undefined);

  // Mounting.
  useEffect(() => {
    const meta = document.createElement('meta');
    meta.name = 'color-scheme';
    meta.content = 'light dark';
    document.head.appendChild(meta);

    const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
    const onMotion = (event: MediaQueryListEvent) => {
      systemReduced.value = event.matches;
      fitter.scheduleFit();
    };
    query?.addEventListener?.('change', onMotion);

    void height.readEdge();
    void height.readMode();
    const onFocus = () => {
      store.refreshIfIdle();
      void height.readEdge();
      void height.readMode();
      fitter.scheduleFit();
    };
    window.addEventListener('focus', onFocus);

    const watched = '.floating-chrome, .screen-page, .screen-header, .footer, .notice';
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => fitter.scheduleFit()) : null;
    const rewatch = () => {
      if (!sizes || !mainRef.current) return;
      sizes.disconnect();
      for (const element of mainRef.current.querySelectorAll(watched)) sizes.observe(element);
    };
    const structure =
      typeof MutationObserver === 'function'
        ? new MutationObserver(() => {
            rewatch();
            fitter.scheduleFit();
          })
        : null;
    if (mainRef.current) {
      structure?.observe(mainRef.current, { childList: true, subtree: true, characterData: true });
      rewatch();
    }

    const onKey = (event: KeyboardEvent) => shortcut(event);
    document.addEventListener('keydown', onKey);
    const clock = setInterval(() => (now.value = Date.now()), CLOCK_TICK_MS);

    const onPress = (event: PointerEvent) => {
      const menu = menuRef.current;
      if (menu?.open && !(event.target instanceof Node && menu.contains(event.target))) closeMenus();
    };
    document.addEventListener('pointerdown', onPress, true);

    const subscriptions = new SubscriptionSet(() => {
      if (notice.peek() === null) notice.value = EVENT_BRIDGE_UNAVAILABLE;
    });
    subscriptions.add(client.onUsageState((state) => (usage.value = state)));
    subscriptions.add(client.onSettingsState((state) => store.acceptExternalState(state)));
    subscriptions.add(client.onOpenScreen((name) => go(name === 'settings' ? 'settings' : 'customize')));
    subscriptions.add(client.onMainWindowHidden(() => hidePanelState()));
    subscriptions.add(client.onUpdateProgress((progress) => updates.setProgress(progress)));

    let live = true;
    client.getBootstrapState().then(
      (state) => {
        if (!live) return;
        catalog.value = state.catalog;
        usage.value = state.usage;
        store.setState(state.settings);
        bootstrapped.value = true;
      },
      () => {
        if (live) notice.value = BACKEND_UNAVAILABLE;
      },
    );

    return () => {
      live = false;
      query?.removeEventListener?.('change', onMotion);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPress, true);
      sizes?.disconnect();
      structure?.disconnect();
      clearInterval(clock);
      if (pillTimer.current !== null) clearTimeout(pillTimer.current);
      fitter.dispose();
      updates.disarm();
      subscriptions.dispose();
      meta.remove();
      document.documentElement.removeAttribute('data-reduced-motion');
    };
  }, []);

  // The root attributes that select the style.
  useEffect(() => {
    const root = document.documentElement;
    if (reducedMotion.value) root.setAttribute('data-reduced-motion', '');
    else root.removeAttribute('data-reduced-motion');
    const current = settingsState.value?.settings;
    if (!current) return;
    if (typeof current.theme === 'string' && current.theme !== 'system') root.setAttribute('data-theme', current.theme);
    else root.removeAttribute('data-theme');
    root.setAttribute('data-density', current.density === 'compact' ? 'compact' : 'default');
  }, [reducedMotion.value, settingsState.value]);

  // The update timer, re-armed by every new settings state.
  useEffect(() => {
    const state = settingsState.value;
    updates.arm(
      bootstrapped.value && state !== null && state.settings.autoCheckUpdates === true,
      state?.settings.lastUpdateCheckAt,
      () => void checkForUpdates(false),
    );
  }, [bootstrapped.value, settingsState.value]);

  // The screen slide.
  const stageRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const moving = slide.value;
    const stage = stageRef.current;
    if (!moving) return;
    // A screen opened before the stage is drawn (an open-screen while the bootstrap is pending)
    // has nothing to slide from.
    if (!stage) {
      slide.value = null;
      return;
    }
    const incoming = stage.querySelector<HTMLElement>(`.screen-page--current`);
    const outgoing = stage.querySelector<HTMLElement>(`.screen-page--leaving`);
    const duration = springDurationMs(reducedMotion.peek());
    const width = stage.getBoundingClientRect().width || 320;
    const start = performance.now();
    let frame = 0;
    const step = (time: number) => {
      const progress = duration > 0 ? Math.min(1, (time - start) / duration) : 1;
      const eased = springEase(progress);
      if (incoming) incoming.style.transform = `translateX(${slideOffset(eased, width, moving.direction)}px)`;
      if (outgoing) outgoing.style.transform = `translateX(${-slideOffset(1 - eased, width, moving.direction)}px)`;
      if (progress < 1) {
        frame = requestAnimationFrame(step);
      } else {
        if (incoming) incoming.style.transform = '';
        slide.value = null;
      }
    };
    step(start);
    return () => cancelAnimationFrame(frame);
  }, [slide.value]);

  // Focus moves that wait for the next draw.
  useEffect(() => {
    if (focusBack.current) {
      focusBack.current = false;
      backButton.current?.focus();
    }
  }, [screen.value]);
  useEffect(() => {
    if (aboutOpen.value) aboutClose.current?.focus();
  }, [aboutOpen.value]);

  const openProvider = (id: string, moveFocus: boolean) => {
    focusBack.current = moveFocus;
    go(`provider:${id}`);
  };

  // The page's shortcuts; the first match acts.
  const shortcut = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing) return;
    const target = event.target instanceof Element ? event.target : null;
    const inTextField = target?.closest(TEXT_FIELDS) != null;
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    let act: (() => void) | null = null;
    if (event.key === 'Escape') {
      act = () => (aboutOpen.peek() ? closeAbout() : back());
    } else if (event.key === 'Enter' && !command && screen.peek() === 'dashboard' && !target?.closest(ENTER_IGNORED)) {
      act = () => go('customize');
    } else if (command && event.key === ',') {
      act = () => go(screen.peek() === 'settings' ? 'dashboard' : 'settings');
    } else if (command && key === 'r') {
      act = refreshAll;
    } else if (command && key === 'z' && !inTextField) {
      act = undo;
    } else if (command && key === 'q' && !inTextField) {
      act = quit;
    }
    if (act) {
      event.preventDefault();
      act();
    }
  };

  const startWindowDrag = (event: PointerEvent) => {
    if (event.button !== 0 || !hasShell()) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    client.startDragging().catch(() => (notice.value = WINDOW_MOVE_FAILED));
  };

  const edge = floating.value ? 'bottom' : height.edge.value;
  const handle = (
    <div
      class={`panel-resize-dragger panel-resize-dragger--${edge}`}
      role="separator"
      aria-label="Resize panel height"
      aria-orientation="horizontal"
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        void height.press(performance.now(), event.detail);
      }}
    >
      <span class="panel-resize-dragger__bar" />
    </div>
  );

  const state = settingsState.value;
  const current = screen.value;
  const noticeView =
    notice.value === null ? null : (
      <div class="notice notice--blocking" role="alert">
        {notice.value}
      </div>
    );

  const classes = ['popover', floating.value ? 'popover--floating' : '', floating.value && platform === 'macos' ? 'popover--macos' : '']
    .filter(Boolean)
    .join(' ');

  const renderPage = (name: Screen, role: 'current' | 'leaving') => (
    <div class={`screen-page screen-page--${role}`} data-screen={name} key={name} aria-hidden={role === 'leaving' ? 'true' : undefined}>
      {renderScreen(name, state!)}
    </div>
  );

  const renderScreen = (name: Screen, view: SettingsState): ComponentChildren =>
    screens(name, {
      usage: usage.value,
      catalog: catalog.value,
      settingsState: view,
      now: now.value,
      reducedMotion: reducedMotion.value,
      platform,
      panelHeightMode: height.mode.value,
      updateStatus: updates.status.value,
      updateError: updates.error.value,
      checkingUpdate: updates.checking.value,
      installingUpdate: updates.installing.value,
      updateProgress: updates.progress.value,
      handlers,
    });

  const enabledShareProviders = state
    ? providerLayouts(state.settings).filter(
        (layout) => layout.enabled !== false && catalog.value.providers.some((p) => p.id === layout.id),
      )
    : [];

  const headerAction =
    current === 'customize' ? (
      <button
        type="button"
        class="screen-header__action"
        aria-label="Reset all customization"
        data-tooltip="Reset All Customization"
        data-tooltip-align="end"
        onClick={() => (sheets.value = { ...sheets.peek(), customization: true })}
      >
        <SymbolIcon name="reset" />
      </button>
    ) : current.startsWith('provider:') ? (
      <button
        type="button"
        class="screen-header__action"
        aria-label={`Reset ${screenTitle(current, displayName)}`}
        data-tooltip={`Reset ${screenTitle(current, displayName)}`}
        data-tooltip-align="end"
        disabled={pending.value.provider !== null}
        onClick={() => void resetProvider(current.slice('provider:'.length))}
      >
        <SymbolIcon name="reset" />
      </button>
    ) : null;

  const menuItem = (label: string, icon: string, hint: string | null, action: () => void, extra = '') => (
    <button type="button" role="menuitem" class={`options-menu__item ${extra}`.trim()} aria-label={label} onClick={action}>
      <SymbolIcon name={icon} size={14} />
      <span class="options-menu__label">{label}</span>
      {hint ? <kbd class="options-menu__hint">{hint}</kbd> : null}
    </button>
  );

  const optionsMenu = (
    <details
      class="options-menu"
      ref={menuRef}
      open={menuOpen.value}
      onToggle={(event) => {
        menuOpen.value = (event.currentTarget as HTMLDetailsElement).open;
        if (!menuOpen.value) shareOpen.value = false;
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && menuOpen.peek()) {
          event.preventDefault();
          event.stopPropagation();
          closeMenus();
          summaryRef.current?.focus();
        }
      }}
    >
      <summary class="options-menu__summary" aria-label="Open options" ref={summaryRef}>
        <span>Options</span>
        <SymbolIcon name="chevron-down" size={12} />
      </summary>
      <div
        class="options-menu__panel"
        role="menu"
        aria-label="Options menu"
        onClick={(event) => {
          const button = event.target instanceof Element ? event.target.closest('button') : null;
          if (button && !button.classList.contains('options-menu__share-toggle')) closeMenus();
        }}
      >
        {menuItem('Connect to my phone', 'sliders', null, () => go('phone'))}
        {menuItem('Customize', 'sliders', '↩', () => go('customize'))}
        {menuItem('Settings', 'gear', hints.settings, () => go('settings'))}
        <div class="options-menu__separator" role="separator" />
        <div class="options-menu__share">
          <button
            type="button"
            role="menuitem"
            class="options-menu__item options-menu__share-toggle"
            aria-expanded={shareOpen.value ? 'true' : 'false'}
            onClick={() => (shareOpen.value = !shareOpen.peek())}
          >
            <SymbolIcon name="chevron-left" size={14} />
            <span class="options-menu__label">Share Screenshot</span>
          </button>
          {shareOpen.value ? (
            <div class="options-menu__submenu" role="menu" aria-label="Share Screenshot">
              {enabledShareProviders.map((layout) => (
                <button type="button" role="menuitem" class="options-menu__item" key={layout.id} onClick={() => shareProvider(layout.id)}>
                  <span class="options-menu__label">{displayName(layout.id)}</span>
                </button>
              ))}
            </div>
          ) : null}
        </div>
        {menuItem('Check for Updates…', 'refresh', null, () => void checkForUpdates(true))}
        <div class="options-menu__separator" role="separator" />
        {menuItem('About Gaugeway', 'about', null, openAbout)}
        {menuItem('Quit Gaugeway', 'power', hints.quit, quit, 'options-menu__item--danger')}
      </div>
    </details>
  );

  const footer = (
    <footer class="footer">
      <button
        type="button"
        class="footer__identity"
        aria-label="Refresh all provider usage"
        disabled={anyRefreshing.value}
        onClick={refreshAll}
      >
        <ProgramMark size={18} />
        <span class="footer__text">
          <span class="footer__title">
            {PRODUCT} {VERSION}
          </span>
          <span class="footer__status">
            {anyRefreshing.value ? 'Updating…' : nextRefreshText(usage.value.lastFullRefreshAt, now.value)}
          </span>
        </span>
      </button>
      {current === 'dashboard' ? (
        <div class="footer__actions">
          {state?.trayAvailable ? (
            <button
              type="button"
              class={floating.value ? 'window-mode-toggle window-mode-toggle--active' : 'window-mode-toggle'}
              aria-label={floating.value ? 'Return to Tray Popup' : 'Keep Window Open'}
              data-tooltip={floating.value ? 'Return to Tray Popup' : 'Keep Window Open'}
              aria-pressed={floating.value ? 'true' : 'false'}
              onClick={toggleWindowMode}
            >
              <SymbolIcon name={floating.value ? 'pin-filled' : 'pin'} />
            </button>
          ) : null}
          {optionsMenu}
        </div>
      ) : null}
    </footer>
  );

  const shareProvider = (id: string) => {
    const current = settings() as unknown as AppSettings | undefined;
    const card = [...document.querySelectorAll<HTMLElement>('[data-provider-id]')].find(
      (element) => element.dataset.providerId === id,
    );
    const snapshot = usage.peek().providers[id]?.snapshot as unknown as ProviderSnapshot | null | undefined;
    const layout = current?.providers.find((entry: ProviderLayout) => entry.id === id);
    const built = ProviderCatalogView.build(catalog.peek());
    if (!current || !card || !snapshot || !layout || !built.ok) return;
    const name = displayName(id);
    const fallback = `${name}\n${(card.innerText ?? card.textContent ?? '').trim()}`;
    copyImage(
      () =>
        drawProviderImage({
          providerId: id,
          displayName: name,
          plan: snapshot.plan,
          rows: buildShareRows(built.view, snapshot, layout, current, now.peek()),
        }),
      fallback,
    ).catch(() => (notice.value = PROVIDER_SHARE_FAILED));
  };

  // Copies a drawn card; the pill tells it went through.
  const copyImage = async (draw: () => HTMLCanvasElement, fallbackText: string) => {
    await copyCanvas(draw(), fallbackText);
    showPill('Copied to clipboard');
  };

  const shareTotal = async (input: TotalImageInput): Promise<boolean> => {
    const card = document.querySelector<HTMLElement>('[data-total-spend]');
    if (!settings() || !card) return false;
    try {
      await copyImage(() => drawTotalImage(input), (card.innerText ?? card.textContent ?? '').trim());
      return true;
    } catch {
      notice.value = TOTAL_SHARE_FAILED;
      return false;
    }
  };

  // What the screens call; the dashboard and the other screens plug into these.
  const handlers: ShellHandlers = {
    onSettingsChange: settingsChange,
    onCustomizationChange: customizationChange,
    onReorderStart: reorderStart,
    onReorderEnd: reorderEnd,
    onCustomize: () => go('customize'),
    onSettings: () => go('settings'),
    onOpenProvider: openProvider,
    onRefresh: refreshProvider,
    onOpenProviderLink: (id, index) => void client.openProviderLink(id, index).catch(() => undefined),
    onShare: shareProvider,
    onShareTotal: shareTotal,
    onRenameProvider: (id) => {
      const current = settings();
      if (current) renameTarget.value = { providerId: id, initial: customName(current, id) };
    },
    onContentMorph: () => fitter.beginContentMorph(),
    onInstallUpdate: () => void updates.install(),
    onOpenUpdatePage: () => void updates.openDownloadPage(),
    onCheckForUpdates: () => void checkForUpdates(true),
    onPanelHeightModeChange: (mode) => void height.changeMode(mode),
    onRequestNotifications: requestNotifications,
    onOpenNotificationSettings: openNotificationSettings,
    onResetAllSettings: () => (sheets.value = { ...sheets.peek(), settings: true }),
    // Failures go back to the settings screen, which shows them.
    onCopyLogPath: async () => {
      const path = await client.getLogPath();
      await navigator.clipboard.writeText(path);
      showPill('Log path copied');
    },
    onOpenLogFolder: () => client.openLogFolder(),
  };

  return (
    <main class={classes} aria-label="Tallyfern usage dashboard" ref={mainRef} onContextMenu={(e) => e.preventDefault()}>
      <p id="reorder-instructions" hidden>
        Drag to reorder. With a keyboard, use Alt plus Up Arrow or Alt plus Down Arrow.
      </p>
      {edge === 'top' ? handle : null}
      {floating.value ? (
        <div class="floating-chrome" role="group" aria-label="Tallyfern window controls">
          <div class="floating-chrome__drag" onPointerDown={startWindowDrag}>
            <ProgramMark size={14} />
            <span class="floating-chrome__title">{PRODUCT}</span>
          </div>
          <button
            type="button"
            class="floating-chrome__close"
            aria-label={state?.trayAvailable ? 'Hide Tallyfern' : 'Close Tallyfern'}
            onClick={dismiss}
          >
            <SymbolIcon name="close" size={14} />
          </button>
        </div>
      ) : null}
      {state === null ? (
        <div class="content" ref={contentRef}>
          {noticeView ?? <p class="loading">Loading Tallyfern…</p>}
        </div>
      ) : (
        <>
          {current !== 'dashboard' ? (
            <header class="screen-header">
              <button
                type="button"
                class="screen-header__back"
                aria-label="Back"
                data-tooltip="Back"
                data-tooltip-align="start"
                ref={backButton}
                onClick={back}
              >
                <SymbolIcon name="back" />
              </button>
              <h1 class="screen-header__title">{screenTitle(current, displayName)}</h1>
              <div class="screen-header__end">{headerAction}</div>
            </header>
          ) : null}
          <div class={current === 'dashboard' ? 'content' : 'content content--chrome'} ref={contentRef}>
            {noticeView}
            <div class="screen-stage" ref={stageRef}>
              {slide.value ? renderPage(slide.value.from, 'leaving') : null}
              {renderPage(current, 'current')}
            </div>
          </div>
          {current === 'dashboard' || current === 'settings' ? footer : null}
          {pill.value !== null ? (
            <div class="transient-pill" role="status">
              <SymbolIcon name="check" size={12} strokeWidth={2.2} />
              <span>{pill.value}</span>
            </div>
          ) : null}
          {sheets.value.customization ? (
            <ConfirmationSheet
              title="Reset All Customization?"
              message="This turns installed providers back on and restores every provider's metric visibility and order."
              confirmLabel="Reset All"
              pending={pending.value.customization}
              onConfirm={() => void resetCustomization()}
              onCancel={() => (sheets.value = { ...sheets.peek(), customization: false })}
            />
          ) : null}
          {sheets.value.settings ? (
            <ConfirmationSheet
              title="Reset All Settings?"
              message="This restores appearance, notifications, shortcuts, updates, panel sizing, provider names, and layout. Provider sign-ins, API keys, and usage history stay in place. This cannot be undone."
              confirmLabel="Reset All"
              pending={pending.value.settings}
              onConfirm={() => void resetAllSettings()}
              onCancel={() => (sheets.value = { ...sheets.peek(), settings: false })}
            />
          ) : null}
          {renameTarget.value ? (
            <RenameSheet
              initial={renameTarget.value.initial}
              onRename={rename}
              onCancel={closeRename}
            />
          ) : null}
          {aboutOpen.value ? (
            <div
              class="about-backdrop"
              onPointerDown={(event) => {
                if (event.target === event.currentTarget) closeAbout();
              }}
              onKeyDown={(event) => {
                event.stopPropagation();
                if (event.key === 'Escape') {
                  event.preventDefault();
                  closeAbout();
                } else if (event.key === 'Tab') {
                  event.preventDefault();
                  aboutClose.current?.focus();
                }
              }}
            >
              <div class="about-card" role="dialog" aria-modal="true" aria-label="About Gaugeway">
                <button type="button" class="about-card__close" aria-label="Close About" ref={aboutClose} onClick={closeAbout}>
                  <SymbolIcon name="close" size={14} />
                </button>
                <ProgramMark size={44} />
                <h2 class="about-card__title">{PRODUCT}</h2>
                <p class="about-card__version">Version {VERSION}</p>
                <p class="about-card__note">Your AI logins never leave this computer.</p>
              </div>
            </div>
          ) : null}
        </>
      )}
      {edge === 'bottom' ? handle : null}
    </main>
  );
}

