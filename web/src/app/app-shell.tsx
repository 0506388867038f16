// The root of the panel page: it puts together the stores (settings, usage, updates), the
// navigation, the menus, the undo history and the resets; draws the header, the floating chrome,
// the footer, the notice, the pill and the sheets; and wires the core's events, the shortcuts and
// the handlers the screens call.
import { useComputed, useSignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { ProgramMark, SymbolIcon } from '../core/icons';
import { systemPrefersReducedMotion } from '../core/motion';
import { SettingsStore } from '../core/settings-store';
import { hasShell } from '../host/bridge';
import * as client from '../host/client';
import type { JsonObject, ProviderCatalog, SettingsState } from '../host/types';
import { AboutCard } from './about-card';
import { Navigation, useBackFocus, useScreenSlide } from './navigation';
import { MenuState, OptionsMenu } from './options-menu';
import { PanelFitter, PanelHeightControl } from './panel-fitter';
import { RenameSheet, customName, withCustomName } from './rename-sheet';
import { ResetHeaderAction, ResetSheets, Resets, providerLayouts } from './resets';
import { defaultScreens, type ScreenRenderer, type ShellHandlers } from './screen-context';
import { ShareActions } from './share-actions';
import {
  BACKEND_UNAVAILABLE,
  CLOCK_TICK_MS,
  EVENT_BRIDGE_UNAVAILABLE,
  NOTIFICATION_REQUEST_FAILED,
  NOTIFICATION_SETTINGS_FAILED,
  PRODUCT,
  VERSION,
  WINDOW_MOVE_FAILED,
  keyHints,
  nextRefreshText,
  platformFromAgent,
  providerDisplayName,
  screenTitle,
  type Screen,
} from './shell-texts';
import { runShortcut } from './shortcuts';
import { SubscriptionSet } from './subscription_set';
import { TransientPill } from './transient-pill';
import { UndoHistory } from './undo-history';
import { UpdateController } from './update-controller';
import { UsageStore } from './usage-store';
import './app-shell.css';

const emptyCatalog: ProviderCatalog = { providers: [], apiKeyProviderIds: [] };

export function AppShell({ screens = defaultScreens }: { screens?: ScreenRenderer } = {}) {
  const catalog = useSignal<ProviderCatalog>(emptyCatalog);
  const now = useSignal(Date.now());
  const notice = useSignal<string | null>(null);
  const bootstrapped = useSignal(false);
  const systemReduced = useSignal(systemPrefersReducedMotion());
  const aboutOpen = useSignal(false);
  const renameTarget = useSignal<{ providerId: string; initial: string } | null>(null);

  const mainRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const backButton = useRef<HTMLButtonElement>(null);
  const platform = useMemo(() => platformFromAgent(navigator.userAgent), []);
  const hints = keyHints(platform);

  const setNotice = (message: string | null) => (notice.value = message);
  const store = useMemo(() => new SettingsStore(setNotice), []);
  const settingsState = store.state;
  const settings = () => settingsState.peek()?.settings;
  const displayName = (id: string) => providerDisplayName(id, settings() ?? null, catalog.peek());

  const reducedMotion = useComputed(
    () => systemReduced.value || settingsState.value?.settings.reduceAnimations === true,
  );
  const floating = useComputed(() => {
    const state = settingsState.value;
    return state !== null && (!state.trayAvailable || state.settings.windowMode === 'floating');
  });

  const updates = useMemo(() => new UpdateController(), []);
  const usage = useMemo(() => new UsageStore(setNotice, displayName), []);
  const navigation = useMemo(() => new Navigation(() => reducedMotion.peek()), []);
  const menu = useMemo(() => new MenuState(), []);
  const pill = useMemo(() => new TransientPill(), []);
  const showPill = (text: string) => pill.show(text);

  const undo = useMemo(
    () =>
      new UndoHistory({
        store,
        save: (next) => settingsChange(next),
        clearNotice: () => (notice.value = null),
        scheduleFit: () => fitter.scheduleFit(),
      }),
    [],
  );
  const height = useMemo(
    () => new PanelHeightControl(() => fitter.scheduleFit(), setNotice, platform === 'windows'),
    [],
  );
  const fitter = useMemo(
    () =>
      new PanelFitter({
        screen: () => navigation.screen.peek(),
        anyRefreshing: () => usage.anyRefreshing.peek(),
        reordering: () => undo.reordering.peek(),
        automatic: () => height.mode.peek() === 'automatic',
        reducedMotion: () => reducedMotion.peek(),
        onError: setNotice,
      }),
    [],
  );

  // A settings change: shown at once and saved; a window mode change morphs the content and
  // re-reads the resize edge once saved.
  const settingsChange = (next: JsonObject) => {
    notice.value = null;
    const windowModeChanged = next.windowMode !== settings()?.windowMode;
    if (windowModeChanged) fitter.beginContentMorph();
    const saved = store.save(next);
    if (windowModeChanged) void saved.then(() => height.readEdge());
  };

  const resets = useMemo(
    () => new Resets({ store, undo, fitter, height, setNotice, showPill, displayName }),
    [],
  );
  const share = useMemo(
    () =>
      new ShareActions({
        settings,
        usage: () => usage.state.peek(),
        catalog: () => catalog.peek(),
        now: () => now.peek(),
        displayName,
        setNotice,
        showPill,
      }),
    [],
  );

  const go = (next: Screen) => navigation.go(next);

  const hidePanelState = () => {
    menu.close();
    aboutOpen.value = false;
    resets.forget();
    renameTarget.value = null;
    pill.clear();
    contentRef.current?.scrollTo?.({ top: 0 });
    if (contentRef.current) contentRef.current.scrollTop = 0;
    go('dashboard');
  };

  const dismiss = () => {
    hidePanelState();
    void client.dismissMainWindow().catch(() => undefined);
  };

  const back = () => {
    if (!navigation.back()) dismiss();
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
    menu.close();
    aboutOpen.value = true;
  };

  const closeAbout = () => {
    aboutOpen.value = false;
    menu.focusSummary();
  };

  const quit = () => void client.quitApp().catch(() => undefined);

  const shortcut = (event: KeyboardEvent) =>
    runShortcut(event, {
      screen: () => navigation.screen.peek(),
      go,
      escape: () => (aboutOpen.peek() ? closeAbout() : back()),
      refreshAll: () => usage.refreshAll(),
      undo: () => undo.undo(),
      quit,
    });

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

    const subscriptions = new SubscriptionSet(() => {
      if (notice.peek() === null) notice.value = EVENT_BRIDGE_UNAVAILABLE;
    });
    subscriptions.add(client.onUsageState((state) => usage.acceptEvent(state)));
    subscriptions.add(client.onSettingsState((state) => store.acceptExternalState(state)));
    subscriptions.add(client.onOpenScreen((name) => navigation.openScreen(name)));
    subscriptions.add(client.onMainWindowHidden(() => hidePanelState()));
    subscriptions.add(client.onUpdateProgress((progress) => updates.setProgress(progress)));

    let live = true;
    const landUsage = usage.beginRequest();
    client.getBootstrapState().then(
      (state) => {
        if (!live) return;
        catalog.value = state.catalog;
        landUsage(state.usage);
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
      sizes?.disconnect();
      structure?.disconnect();
      clearInterval(clock);
      pill.clear();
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

  useScreenSlide(navigation, stageRef, () => reducedMotion.peek());
  useBackFocus(navigation, backButton);

  const startWindowDrag = (event: PointerEvent) => {
    if (event.button !== 0 || !hasShell()) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    client.startDragging().catch(() => (notice.value = WINDOW_MOVE_FAILED));
  };

  // What the screens call; the dashboard and the other screens plug into these.
  const handlers: ShellHandlers = {
    onSettingsChange: settingsChange,
    onCustomizationChange: (next) => undo.customizationChange(next),
    onReorderStart: () => undo.reorderStart(),
    onReorderEnd: (changed, cancelled) => undo.reorderEnd(changed, cancelled),
    onCustomize: () => go('customize'),
    onSettings: () => go('settings'),
    onOpenProvider: (id, moveFocus) => navigation.openProvider(id, moveFocus),
    onRefresh: (id) => usage.refreshProvider(id),
    onOpenProviderLink: (id, index) => void client.openProviderLink(id, index).catch(() => undefined),
    onShare: (id) => share.shareProvider(id),
    onShareTotal: (input) => share.shareTotal(input),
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
    onResetAllSettings: () => resets.showSheet('settings', true),
    // Failures go back to the settings screen, which shows them.
    onCopyLogPath: async () => {
      const path = await client.getLogPath();
      await navigator.clipboard.writeText(path);
      showPill('Log path copied');
    },
    onOpenLogFolder: () => client.openLogFolder(),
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
  const current = navigation.screen.value;
  const slide = navigation.slide.value;
  const usageState = usage.state.value;
  const anyRefreshing = usage.anyRefreshing.value;
  const noticeView =
    notice.value === null ? null : (
      <div class="notice notice--blocking" role="alert">
        {notice.value}
      </div>
    );

  const classes = ['popover', floating.value ? 'popover--floating' : '', floating.value && platform === 'macos' ? 'popover--macos' : '']
    .filter(Boolean)
    .join(' ');

  const renderScreen = (name: Screen, view: SettingsState): ComponentChildren =>
    screens(name, {
      usage: usageState,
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

  const renderPage = (name: Screen, role: 'current' | 'leaving') => (
    <div class={`screen-page screen-page--${role}`} data-screen={name} key={name} aria-hidden={role === 'leaving' ? 'true' : undefined}>
      {renderScreen(name, state!)}
    </div>
  );

  const shareProviderIds = state
    ? providerLayouts(state.settings)
        .filter((layout) => layout.enabled !== false && catalog.value.providers.some((p) => p.id === layout.id))
        .map((layout) => layout.id)
    : [];

  const footer = (
    <footer class="footer">
      <button
        type="button"
        class="footer__identity"
        aria-label="Refresh all provider usage"
        disabled={anyRefreshing}
        onClick={() => usage.refreshAll()}
      >
        <ProgramMark size={18} />
        <span class="footer__text">
          <span class="footer__title">
            {PRODUCT} {VERSION}
          </span>
          <span class="footer__status">
            {anyRefreshing ? 'Updating…' : nextRefreshText(usageState.lastFullRefreshAt, now.value)}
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
          <OptionsMenu
            menu={menu}
            hints={hints}
            shareProviderIds={shareProviderIds}
            displayName={displayName}
            onPhone={() => go('phone')}
            onCustomize={() => go('customize')}
            onSettings={() => go('settings')}
            onShare={(id) => share.shareProvider(id)}
            onCheckForUpdates={() => void checkForUpdates(true)}
            onAbout={openAbout}
            onQuit={quit}
          />
        </div>
      ) : null}
    </footer>
  );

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
              <div class="screen-header__end">
                <ResetHeaderAction resets={resets} screen={current} displayName={displayName} />
              </div>
            </header>
          ) : null}
          <div class={current === 'dashboard' ? 'content' : 'content content--chrome'} ref={contentRef}>
            {noticeView}
            <div class="screen-stage" ref={stageRef}>
              {slide ? renderPage(slide.from, 'leaving') : null}
              {renderPage(current, 'current')}
            </div>
          </div>
          {current === 'dashboard' || current === 'settings' ? footer : null}
          {pill.text.value !== null ? (
            <div class="transient-pill" role="status">
              <SymbolIcon name="check" size={12} strokeWidth={2.2} />
              <span>{pill.text.value}</span>
            </div>
          ) : null}
          <ResetSheets resets={resets} />
          {renameTarget.value ? (
            <RenameSheet initial={renameTarget.value.initial} onRename={rename} onCancel={closeRename} />
          ) : null}
          {aboutOpen.value ? <AboutCard onClose={closeAbout} /> : null}
        </>
      )}
      {edge === 'bottom' ? handle : null}
    </main>
  );
}
