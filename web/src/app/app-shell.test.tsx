import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { BACKEND_UNAVAILABLE, EVENT_BRIDGE_UNAVAILABLE } from './shell-texts';
import { baseSettings, bootstrap, bridge, liveBridge, mount, settingsState, settle, shellPage } from './fixtures/shell';

const page = shellPage();

describe('mounting', () => {
  it('shows the backend notice in place of the loading line when the bootstrap fails', async () => {
    window.__TALLYFERN_HOST__ = bridge({});
    await mount();
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe(BACKEND_UNAVAILABLE);
    expect(page.root.textContent).not.toContain('Loading Tallyfern…');
  });

  it('shows the event bridge notice when a subscription fails and the bootstrap is pending', async () => {
    window.__TALLYFERN_HOST__ = bridge({
      invoke: () => new Promise(() => undefined),
      listen: () => Promise.reject('no channel'),
    });
    await mount();
    expect(page.root.querySelector('.notice--blocking')?.textContent).toBe(EVENT_BRIDGE_UNAVAILABLE);
  });

  it('lets the failed bootstrap replace the event bridge notice', async () => {
    window.__TALLYFERN_HOST__ = bridge({ listen: () => Promise.reject('no channel') });
    await mount();
    const notices = page.root.querySelectorAll('[role="alert"]');
    expect(notices).toHaveLength(1);
    expect(notices[0].textContent).toBe(BACKEND_UNAVAILABLE);
  });

  it('keeps a usage event that lands before the bootstrap answers, and takes the rest of the bootstrap', async () => {
    let answer: (state: unknown) => void = () => undefined;
    const pending = new Promise((resolve) => (answer = resolve));
    liveBridge(bootstrap(), { get_bootstrap_state: () => pending });
    await mount();
    await act(() => page.handlers.get('usage-state')?.({ providers: { codex: { source: 'live' } }, lastFullRefreshAt: null }));
    await act(() => answer(bootstrap({ codex: { source: 'cache', refreshing: false } })));
    await settle();
    const ids = [...page.root.querySelectorAll('[data-provider-id]')].map((e) => e.getAttribute('data-provider-id'));
    expect(ids).toEqual(['claude', 'codex']);
    expect(page.root.querySelector('[data-provider-id="codex"]')?.getAttribute('data-source')).toBe('live');
  });

  it('draws the catalog, follows usage events and sets the root attributes', async () => {
    liveBridge();
    await mount();
    const ids = [...page.root.querySelectorAll('[data-provider-id]')].map((e) => e.getAttribute('data-provider-id'));
    expect(ids).toEqual(['claude', 'codex']);
    await act(() => page.handlers.get('usage-state')?.({ providers: { codex: { source: 'live' } }, lastFullRefreshAt: null }));
    expect(page.root.querySelector('[data-provider-id="codex"]')?.getAttribute('data-source')).toBe('live');
    expect(document.head.querySelector('meta[name="color-scheme"]')?.getAttribute('content')).toBe('light dark');
    expect(document.documentElement.getAttribute('data-density')).toBe('default');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await act(() => page.handlers.get('settings-state')?.(settingsState({ ...baseSettings, theme: 'dark', reduceAnimations: true }, 5)));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.hasAttribute('data-reduced-motion')).toBe(true);
    expect(page.root.querySelector('.footer__status')?.textContent).toBe('Waiting for first update');
    expect(page.root.querySelector('.footer__title')?.textContent).toBe('Gaugeway 0.6.2');
  });
});

describe('share', () => {
  const input = { period: 'today' as const, metric: 'cost' as const, centre: 1, emptyLine: '', slices: [] };

  it('answers false without the total card and shows the notice when it cannot draw', async () => {
    liveBridge();
    await mount();
    let answer = true;
    await act(async () => {
      answer = await page.shell.onShareTotal(input);
    });
    expect(answer).toBe(false);
    expect(page.root.querySelector('[role="alert"]')).toBeNull();
    const card = document.createElement('div');
    card.setAttribute('data-total-spend', '');
    page.root.querySelector('.screen-page')!.appendChild(card);
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => null) as typeof original;
    try {
      await act(async () => {
        answer = await page.shell.onShareTotal(input);
      });
    } finally {
      HTMLCanvasElement.prototype.getContext = original;
    }
    expect(answer).toBe(false);
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe('Total Spend screenshot could not be copied.');
  });
});
