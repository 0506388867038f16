import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host/bridge';
import { AppShell as App } from './app-shell';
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

const bootstrap = {
  usage: { providers: { codex: { source: 'cache' } }, lastFullRefreshAt: null },
  settings: { settings: {}, settingsRevision: 1, accountRevision: 1, renamableProviderIds: [], trayAvailable: false },
  catalog: {
    providers: [
      { id: 'claude', displayName: 'Claude', shortName: 'Claude' },
      { id: 'codex', displayName: 'Codex', shortName: 'Codex' },
    ],
    apiKeyProviderIds: [],
  },
};

let root: HTMLElement;
async function mount() {
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<App />, root));
  await settle();
}

afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__TALLYFERN_HOST__;
});

describe('App mounting', () => {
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

  it('lets the failed bootstrap replace the event bridge notice', async () => {
    window.__TALLYFERN_HOST__ = bridge({ listen: () => Promise.reject('no channel') });
    await mount();
    const notices = root.querySelectorAll('[role="alert"]');
    expect(notices).toHaveLength(1);
    expect(notices[0].textContent).toBe(BACKEND_UNAVAILABLE);
  });

  it('draws the catalog from the bootstrap and follows usage-state events', async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    window.__TALLYFERN_HOST__ = bridge({
      invoke: (name) => (name === 'get_bootstrap_state' ? Promise.resolve(bootstrap) : Promise.reject('x')),
      listen: (event, handler) => {
        handlers.set(event, handler);
        return Promise.resolve(() => handlers.delete(event));
      },
    });
    await mount();
    const ids = [...root.querySelectorAll('[data-provider-id]')].map((e) => e.getAttribute('data-provider-id'));
    expect(ids).toEqual(['claude', 'codex']);
    expect(root.querySelector('[data-provider-id="codex"]')?.getAttribute('data-source')).toBe('cache');
    await act(() => handlers.get('usage-state')?.({ providers: { codex: { source: 'live' } }, lastFullRefreshAt: null }));
    expect(root.querySelector('[data-provider-id="codex"]')?.getAttribute('data-source')).toBe('live');
    expect(document.head.querySelector('meta[name="color-scheme"]')?.getAttribute('content')).toBe('light dark');
  });
});
