import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as client from './client';
import type { HostBridge } from './bridge';

// A stand-in for the shell's page-side interface that records calls and answers from a table.
function installBridge(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const bridge: HostBridge = {
    invoke: (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
    currentMonitor: () => Promise.resolve(null),
    scaleFactor: () => Promise.resolve(1.5),
    innerSize: () => Promise.resolve({ width: 480, height: 1200 }),
    startDragging: () => Promise.resolve(),
    startResizeDragging: (direction) => {
      calls.push({ name: 'startResizeDragging', args: { direction } });
      return Promise.resolve();
    },
  };
  window.__TALLYFERN_HOST__ = bridge;
  return { calls, listeners };
}

afterEach(() => {
  delete window.__TALLYFERN_HOST__;
});

describe('commands', () => {
  let host: ReturnType<typeof installBridge>;
  beforeEach(() => {
    host = installBridge((name) => {
      switch (name) {
        case 'get_provider_api_key_state':
          return Promise.resolve(null);
        case 'check_for_updates':
          return Promise.reject({ code: 'network', message: 'No connection.', action: null, retryable: true });
        case 'pair_phone':
          return Promise.reject('That pairing code has expired.');
        case 'fit_panel_to_content':
          return Promise.resolve(false);
        default:
          return Promise.resolve(null);
      }
    });
  });

  it('sends each command under its name with its arguments by their camelCase keys', async () => {
    const cases: Array<[() => Promise<unknown>, string, Record<string, unknown>]> = [
      [() => client.getBootstrapState(), 'get_bootstrap_state', {}],
      [() => client.refreshProviderUsage('codex'), 'refresh_provider_usage', { providerId: 'codex' }],
      [
        () => client.claimCodexResetCredit('2026-12-19T10:00:00Z', 'r-1'),
        'claim_codex_reset_credit',
        { expiresAt: '2026-12-19T10:00:00Z', redeemRequestId: 'r-1' },
      ],
      [() => client.openProviderLink('claude', 2), 'open_provider_link', { providerId: 'claude', linkIndex: 2 }],
      [() => client.saveProviderApiKey('kimi', 'sk-1'), 'save_provider_api_key', { providerId: 'kimi', apiKey: 'sk-1' }],
      [
        () => client.saveAppSettings({ schemaVersion: 1 }, 7, 3),
        'save_app_settings',
        { settings: { schemaVersion: 1 }, expectedSettingsRevision: 7, expectedAccountRevision: 3 },
      ],
      [
        () => client.resetProviderCustomization('grok', 7, 3),
        'reset_provider_customization',
        { providerId: 'grok', expectedSettingsRevision: 7, expectedAccountRevision: 3 },
      ],
      [() => client.resetAllSettings(1, 2), 'reset_all_settings', { expectedSettingsRevision: 1, expectedAccountRevision: 2 }],
      [() => client.fitPanelToContent(412), 'fit_panel_to_content', { height: 412 }],
      [
        () => client.pairPhone('https://sync.example', '123456').catch(() => undefined),
        'pair_phone',
        { serverUrl: 'https://sync.example', code: '123456' },
      ],
    ];
    for (const [run, name, args] of cases) {
      await run();
      expect(host.calls.at(-1), name).toEqual({ name, args });
    }
  });

  it('resolves a provider without API keys with null, not a rejection', async () => {
    await expect(client.getProviderApiKeyState('cursor')).resolves.toBeNull();
  });

  it('passes rejections through unchanged: an object for updates, a sentence otherwise', async () => {
    await expect(client.checkForUpdates()).rejects.toEqual({
      code: 'network',
      message: 'No connection.',
      action: null,
      retryable: true,
    });
    await expect(client.pairPhone('https://sync.example', '1')).rejects.toBe('That pairing code has expired.');
  });

  it('resolves commands without a result with nothing and passes booleans through', async () => {
    await expect(client.openLogFolder()).resolves.toBeUndefined();
    await expect(client.fitPanelToContent(0)).resolves.toBe(false);
  });

  it('hands an event handler the payload alone and unsubscribes it', async () => {
    const seen: unknown[] = [];
    const unsubscribe = await client.onUsageState((state) => seen.push(state));
    host.listeners.get('usage-state')?.({ providers: {}, lastFullRefreshAt: null });
    expect(seen).toEqual([{ providers: {}, lastFullRefreshAt: null }]);
    unsubscribe();
    expect(host.listeners.has('usage-state')).toBe(false);
  });

  it('reaches the window operations of the shell', async () => {
    await expect(client.scaleFactor()).resolves.toBe(1.5);
    await expect(client.innerSize()).resolves.toEqual({ width: 480, height: 1200 });
    await expect(client.currentMonitor()).resolves.toBeNull();
    await client.startResizeDragging('South');
    expect(host.calls.at(-1)).toEqual({ name: 'startResizeDragging', args: { direction: 'South' } });
  });
});

describe('without the shell', () => {
  it('rejects commands, subscriptions and window operations with the backend sentence', async () => {
    await expect(client.getBootstrapState()).rejects.toBe(client.NO_SHELL);
    await expect(client.onSettingsState(() => undefined)).rejects.toBe(client.NO_SHELL);
    await expect(client.startDragging()).rejects.toBe(client.NO_SHELL);
  });
});
