import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host/bridge';
import type { JsonObject, SettingsState } from '../host/types';
import { AppShell } from './app-shell';
import { defaultScreens, type ScreenContext, type ShellHandlers } from './screen-context';
import { BACKEND_UNAVAILABLE, EVENT_BRIDGE_UNAVAILABLE } from './shell-texts';

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function bridge(overrides: Partial<HostBridge>): HostBridge {
  return {
    invoke: () => Promise.reject('Command unknown not found'),
    listen: () => Promise.resolve(() => undefined),
    currentMonitor: () => Promise.resolve(null),
    scaleFactor: () => Promise.resolve(1),
    innerSize: () => Promise.resolve({ width: 320, height: 800 }),
    startDragging: () => Promise.resolve(),
    startResizeDragging: () => Promise.resolve(),
    ...overrides,
  };
}

function settingsState(settings: JsonObject, revision = 1): SettingsState {
  return { settings, settingsRevision: revision, accountRevision: 1, renamableProviderIds: [], trayAvailable: true };
}

const baseSettings = {
  providers: [
    { id: 'claude', enabled: true, metrics: [] },
    { id: 'codex', enabled: true, metrics: [] },
  ],
  detectionNoticeDismissed: false,
  theme: 'system',
  density: 'default',
  windowMode: 'popup',
  autoCheckUpdates: false,
};

const bootstrap = (usage: JsonObject = { codex: { source: 'cache', refreshing: false } }) => ({
  usage: { providers: usage, lastFullRefreshAt: null },
  settings: settingsState(baseSettings),
  catalog: {
    providers: [
      { id: 'claude', displayName: 'Claude', shortName: 'Claude' },
      { id: 'codex', displayName: 'Codex', shortName: 'Codex' },
    ],
    apiKeyProviderIds: [],
  },
});

let root: HTMLElement;
let calls: Array<{ name: string; args: Record<string, unknown> }>;
let handlers: Map<string, (payload: unknown) => void>;
let shell: ShellHandlers;
let revision: number;

// A shell that answers the bootstrap and saves, and records every command.
function liveBridge(boot = bootstrap(), answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {}) {
  revision = 1;
  window.__TALLYFERN_HOST__ = bridge({
    invoke: (name, args) => {
      calls.push({ name, args });
      if (answers[name]) return answers[name](args);
      if (name === 'get_bootstrap_state') return Promise.resolve(boot);
      if (name === 'save_app_settings') return Promise.resolve(settingsState(args.settings as JsonObject, ++revision));
      if (name === 'reset_all_settings') return Promise.resolve(settingsState(baseSettings, ++revision));
      if (name === 'get_app_settings') return new Promise(() => undefined);
      return Promise.resolve(null);
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  });
}

const capture = (name: string, context: ScreenContext) => {
  shell = context.handlers;
  return defaultScreens(name, context);
};

async function mount() {
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<AppShell screens={capture} />, root));
  await settle();
  await settle();
}

const names = () => calls.map((call) => call.name).filter((name) => !name.startsWith('get_panel'));
const title = () => root.querySelector('.screen-header__title')?.textContent ?? 'dashboard';
const press = async (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  await act(() => {
    target.dispatchEvent(event);
  });
  await settle();
  return event;
};
const saved = () => calls.filter((call) => call.name === 'save_app_settings').map((call) => call.args.settings as JsonObject);

beforeEach(() => {
  calls = [];
  handlers = new Map();
});
afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  document.body.innerHTML = '';
  delete window.__TALLYFERN_HOST__;
});

describe('mounting', () => {
  it('shows the backend notice in place of the loading line when the bootstrap fails', async () => {
    window.__TALLYFERN_HOST__ = bridge({});
    await mount();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(BACKEND_UNAVAILABLE);
    expect(root.textContent).not.toContain('Loading Tallyfern…');
  });

  it('shows the event bridge notice when a subscription fails and the bootstrap is pending', async () => {
    window.__TALLYFERN_HOST__ = bridge({
      invoke: () => new Promise(() => undefined),
      listen: () => Promise.reject('no channel'),
    });
    await mount();
    expect(root.querySelector('.notice--blocking')?.textContent).toBe(EVENT_BRIDGE_UNAVAILABLE);
  });

  it('opens a screen asked for while the bootstrap is pending without a stuck slide', async () => {
    let answer: (state: unknown) => void = () => undefined;
    const pending = new Promise((resolve) => (answer = resolve));
    liveBridge(bootstrap(), { get_bootstrap_state: () => pending });
    await mount();
    await act(() => handlers.get('open-screen')?.('settings'));
    await act(() => answer(bootstrap()));
    await settle();
    expect(title()).toBe('Settings');
    expect(root.querySelector('.screen-page--leaving')).toBeNull();
  });

  it('lets the failed bootstrap replace the event bridge notice', async () => {
    window.__TALLYFERN_HOST__ = bridge({ listen: () => Promise.reject('no channel') });
    await mount();
    const notices = root.querySelectorAll('[role="alert"]');
    expect(notices).toHaveLength(1);
    expect(notices[0].textContent).toBe(BACKEND_UNAVAILABLE);
  });

  it('draws the catalog, follows usage events and sets the root attributes', async () => {
    liveBridge();
    await mount();
    const ids = [...root.querySelectorAll('[data-provider-id]')].map((e) => e.getAttribute('data-provider-id'));
    expect(ids).toEqual(['claude', 'codex']);
    await act(() => handlers.get('usage-state')?.({ providers: { codex: { source: 'live' } }, lastFullRefreshAt: null }));
    expect(root.querySelector('[data-provider-id="codex"]')?.getAttribute('data-source')).toBe('live');
    expect(document.head.querySelector('meta[name="color-scheme"]')?.getAttribute('content')).toBe('light dark');
    expect(document.documentElement.getAttribute('data-density')).toBe('default');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await act(() => handlers.get('settings-state')?.(settingsState({ ...baseSettings, theme: 'dark', reduceAnimations: true }, 5)));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.hasAttribute('data-reduced-motion')).toBe(true);
    expect(root.querySelector('.footer__status')?.textContent).toBe('Waiting for first update');
    expect(root.querySelector('.footer__title')?.textContent).toBe('Gaugeway 0.6.2');
  });
});

describe('keyboard', () => {
  it('walks Escape back through the screens and dismisses from the dashboard', async () => {
    liveBridge();
    await mount();
    await act(() => shell.onOpenProvider('codex', true));
    await settle();
    expect(title()).toBe('Codex');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Back');
    await press('Escape');
    expect(title()).toBe('Customize');
    await press('Escape');
    expect(title()).toBe('dashboard');
    expect(names()).not.toContain('dismiss_main_window');
    await press('Escape');
    expect(names()).toContain('dismiss_main_window');
  });

  it('goes to settings and back with Ctrl+comma, from customize through settings', async () => {
    liveBridge();
    await mount();
    await press(',', { ctrlKey: true });
    expect(title()).toBe('Settings');
    await press(',', { metaKey: true });
    expect(title()).toBe('dashboard');
    await press('Enter');
    expect(title()).toBe('Customize');
    await press(',', { ctrlKey: true });
    expect(title()).toBe('Settings');
    await press(',', { ctrlKey: true });
    expect(title()).toBe('dashboard');
  });

  it('leaves Enter on a button to the button', async () => {
    liveBridge();
    await mount();
    const button = root.querySelector<HTMLButtonElement>('.footer__identity')!;
    const event = await press('Enter', {}, button);
    expect(event.defaultPrevented).toBe(false);
    expect(title()).toBe('dashboard');
  });

  it('leaves Ctrl+Z and Ctrl+Q in a text field alone', async () => {
    liveBridge();
    await mount();
    await act(() => shell.onCustomizationChange({ ...baseSettings, providers: [] }));
    await settle();
    const field = document.createElement('input');
    root.querySelector('.content')!.appendChild(field);
    expect((await press('z', { ctrlKey: true }, field)).defaultPrevented).toBe(false);
    expect((await press('Q', { ctrlKey: true }, field)).defaultPrevented).toBe(false);
    expect(names()).not.toContain('quit_app');
    expect(saved()).toHaveLength(1);
    await press('q', { ctrlKey: true });
    expect(names()).toContain('quit_app');
  });

  it('closes only the About card on Escape, and open-screen draws behind it', async () => {
    liveBridge();
    await mount();
    await act(() => root.querySelector<HTMLButtonElement>('[aria-label="About Gaugeway"]')!.click());
    expect(root.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('About Gaugeway');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Close About');
    await act(() => handlers.get('open-screen')?.('customize'));
    expect(title()).toBe('Customize');
    expect(root.querySelector('[role="dialog"]')).not.toBeNull();
    await press('Escape');
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(title()).toBe('Customize');
  });
});

describe('undo and resets', () => {
  it('keeps 20 undo entries and restores only the layouts and the notice flag', async () => {
    liveBridge();
    await mount();
    for (let step = 1; step <= 21; step++) {
      await act(() =>
        shell.onCustomizationChange({
          ...baseSettings,
          providers: [{ id: `step${step}`, enabled: true, metrics: [] }],
          detectionNoticeDismissed: step % 2 === 0,
        }),
      );
      await settle();
    }
    await act(() => shell.onSettingsChange({ ...(saved().at(-1) as JsonObject), theme: 'dark' }));
    await settle();
    const undos = async () => {
      await press('z', { ctrlKey: true });
      return saved().at(-1)!;
    };
    const first = await undos();
    expect(first.providers).toEqual([{ id: 'step20', enabled: true, metrics: [] }]);
    expect(first.detectionNoticeDismissed).toBe(true);
    expect(first.theme).toBe('dark');
    for (let step = 19; step >= 1; step--) await undos();
    expect(saved().at(-1)!.providers).toEqual([{ id: 'step1', enabled: true, metrics: [] }]);
    const count = saved().length;
    await press('Z', { ctrlKey: true });
    expect(saved()).toHaveLength(count);
  });

  it('empties the undo stack when all settings are reset', async () => {
    liveBridge();
    await mount();
    await act(() => shell.onCustomizationChange({ ...baseSettings, providers: [] }));
    await settle();
    await act(() => shell.onResetAllSettings());
    // Escape inside the sheet stays there; the screen does not change and nothing is dismissed.
    await press('Escape', {}, root.querySelector('.confirmation-sheet button')!);
    expect(root.querySelector('.confirmation-sheet')).toBeNull();
    expect(names()).not.toContain('dismiss_main_window');
    await act(() => shell.onResetAllSettings());
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(() => root.querySelector<HTMLButtonElement>('.confirmation-sheet__confirm')!.click());
    await settle();
    await settle();
    expect(names()).toContain('reset_all_settings');
    expect(root.querySelector('.transient-pill')?.textContent).toBe('All settings restored');
    expect(root.querySelector('.confirmation-sheet')).toBeNull();
    const count = saved().length;
    await press('z', { ctrlKey: true });
    expect(saved()).toHaveLength(count);
  });

  it('adds one undo entry for a provider reset', async () => {
    liveBridge(bootstrap(), {
      reset_provider_customization: () => Promise.resolve(settingsState({ ...baseSettings, theme: 'light' }, 9)),
    });
    await mount();
    await act(() => shell.onOpenProvider('codex', false));
    await act(() => root.querySelector<HTMLButtonElement>('[aria-label="Reset Codex"]')!.click());
    await settle();
    await press('z', { ctrlKey: true });
    expect(saved().at(-1)!.providers).toEqual(baseSettings.providers);
    expect(saved().at(-1)!.theme).toBe('light');
  });
});

describe('refresh', () => {
  it('does nothing while a provider refreshes', async () => {
    liveBridge(bootstrap({ codex: { source: 'cache', refreshing: true }, claude: { source: 'cache', refreshing: false } }));
    await mount();
    await press('r', { ctrlKey: true });
    expect(root.querySelector<HTMLButtonElement>('.footer__identity')!.disabled).toBe(true);
    expect(root.querySelector('.footer__status')?.textContent).toBe('Updating…');
    await act(() => shell.onRefresh('codex'));
    await act(() => shell.onRefresh('nobody'));
    expect(names()).not.toContain('refresh_usage');
    expect(names()).not.toContain('refresh_provider_usage');
    await act(() => shell.onRefresh('claude'));
    expect(names()).toContain('refresh_provider_usage');
  });

  it('marks every provider refreshing and unmarks them with the notice on failure', async () => {
    liveBridge(bootstrap(), { refresh_usage: () => Promise.reject('busy') });
    await mount();
    await press('R', { ctrlKey: true });
    expect(names()).toContain('refresh_usage');
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Tallyfern could not start a provider refresh.');
    expect(root.querySelector<HTMLButtonElement>('.footer__identity')!.disabled).toBe(false);
  });
});

describe('share', () => {
  const input = { period: 'today' as const, metric: 'cost' as const, centre: 1, emptyLine: '', slices: [] };

  it('answers false without the total card and shows the notice when it cannot draw', async () => {
    liveBridge();
    await mount();
    let answer = true;
    await act(async () => {
      answer = await shell.onShareTotal(input);
    });
    expect(answer).toBe(false);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    const card = document.createElement('div');
    card.setAttribute('data-total-spend', '');
    root.querySelector('.screen-page')!.appendChild(card);
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => null) as typeof original;
    try {
      await act(async () => {
        answer = await shell.onShareTotal(input);
      });
    } finally {
      HTMLCanvasElement.prototype.getContext = original;
    }
    expect(answer).toBe(false);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Total Spend screenshot could not be copied.');
  });
});
