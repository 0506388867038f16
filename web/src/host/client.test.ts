import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as client from './client';
import type { HostBridge } from './bridge';
import commandFixture from './fixtures/commands.json';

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

  it('sends every command of the shared table under its name with its arguments in order', async () => {
    expect(Object.keys(client.COMMANDS).sort()).toEqual(commandFixture.map((c) => c.name).sort());
    for (const { name, args } of commandFixture) {
      expect(client.COMMANDS[name as client.CommandName], name).toEqual(Object.keys(args));
      const camel = name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
      const run = (client as unknown as Record<string, (...values: unknown[]) => Promise<unknown>>)[camel];
      expect(run, camel).toBeTypeOf('function');
      await run(...Object.values(args)).catch(() => undefined);
      expect(host.calls.at(-1), name).toEqual({ name, args });
    }
  });

  it('resolves a provider without API keys with null, not a rejection', async () => {
    await expect(client.getProviderApiKeyState('cursor')).resolves.toBeNull();
  });

  it('rejects with one failure form: an update error object and a sentence alike', async () => {
    await expect(client.checkForUpdates()).rejects.toEqual({
      kind: 'update',
      code: 'network',
      message: 'No connection.',
      retryable: true,
    });
    await expect(client.pairPhone('https://sync.example', '1')).rejects.toEqual({
      kind: 'failed',
      message: 'That pairing code has expired.',
    });
  });

  it('gives the installation a longer time limit than the other commands', async () => {
    const limits: Array<number | undefined> = [];
    window.__TALLYFERN_HOST__!.invoke = (_name, _args, limitMs) => {
      limits.push(limitMs);
      return Promise.resolve(null);
    };
    await client.installUpdate();
    await client.refreshUsage();
    expect(limits).toEqual([client.INSTALL_LIMIT_MS, undefined]);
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
    const unavailable = { kind: 'unavailable', message: client.NO_SHELL };
    await expect(client.getBootstrapState()).rejects.toEqual(unavailable);
    await expect(client.onSettingsState(() => undefined)).rejects.toEqual(unavailable);
    await expect(client.startDragging()).rejects.toEqual(unavailable);
  });
});
