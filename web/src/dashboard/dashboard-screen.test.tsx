import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { AppShell } from '../app/app-shell';
import { bridge, settle } from '../app/fixtures/shell';
import type { BootstrapState } from '../host/types';
import { panelScreens } from './dashboard-screen';
import { bootstrap } from './fixtures/states';

function install(boot: BootstrapState, calls: Array<[string, Record<string, unknown>]> = []) {
  window.__TALLYFERN_HOST__ = bridge({
    invoke: (name, args) => {
      calls.push([name, args]);
      if (name === 'get_bootstrap_state') return Promise.resolve(structuredClone(boot));
      if (name === 'get_app_settings') return Promise.resolve(structuredClone(boot.settings));
      if (name === 'save_app_settings') {
        return Promise.resolve({ ...boot.settings, settings: args.settings, settingsRevision: boot.settings.settingsRevision + 1 });
      }
      return new Promise(() => undefined);
    },
  });
}

let root: HTMLElement;
async function mount() {
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<AppShell screens={panelScreens} />, root));
  await settle();
  await settle();
}
afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__TALLYFERN_HOST__;
});

describe('dashboard screen in the app shell', () => {
  it('draws the cards after the bootstrap and saves a change through the shell', async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    install(bootstrap(), calls);
    await mount();
    const ids = [...root.querySelectorAll('.provider-reorder-shell')].map((e) => e.getAttribute('data-provider-id'));
    expect(ids).toEqual(['claude', 'codex']);
    await act(() => (root.querySelector('[data-provider-id="claude"] .metric__value') as HTMLButtonElement).click());
    await settle();
    const save = calls.find(([name]) => name === 'save_app_settings');
    expect((save?.[1].settings as { usageDisplay: string }).usageDisplay).toBe('used');
    expect(save?.[1].expectedSettingsRevision).toBe(3);
  });

  it('shows a catalog with a repeated id as the failure notice', async () => {
    const boot = bootstrap();
    boot.catalog.providers.push(boot.catalog.providers[1]);
    install(boot);
    await mount();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Duplicate provider definition: codex');
    expect(root.querySelector('.provider-reorder-shell')).toBeNull();
  });
});
