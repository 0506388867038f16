import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host/bridge';
import type { SettingsState } from '../host/types';
import { SETTINGS_CHANGED, SettingsStore } from './settings-store';

interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

// A shell whose every command waits until the test answers it.
let calls: Call[];
beforeEach(() => {
  calls = [];
  window.__TALLYFERN_HOST__ = {
    invoke: (name, args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
    listen: () => Promise.resolve(() => undefined),
  } as Partial<HostBridge> as HostBridge;
});
afterEach(() => {
  delete window.__TALLYFERN_HOST__;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function state(settingsRevision: number, accountRevision: number, theme = 'system'): SettingsState {
  return {
    settings: { theme },
    settingsRevision,
    accountRevision,
    renamableProviderIds: [],
    trayAvailable: true,
  };
}

function next(name: string): Call {
  const index = calls.findIndex((call) => call.name === name);
  expect(index, `a pending ${name}`).toBeGreaterThanOrEqual(0);
  return calls.splice(index, 1)[0];
}

function seeded(errors: string[] = []) {
  const store = new SettingsStore((message) => errors.push(message));
  store.setState(state(1, 1));
  return store;
}

const theme = (store: SettingsStore) => store.state.value?.settings.theme;

describe('SettingsStore saves', () => {
  it('shows two quick saves at once and sends the second with the first answer', async () => {
    const store = seeded();
    store.save({ theme: 'dark' });
    store.save({ theme: 'light' });
    expect(theme(store)).toBe('light');
    await flush();
    const first = next('save_app_settings');
    expect(first.args).toMatchObject({ expectedSettingsRevision: 1, expectedAccountRevision: 1 });
    expect(calls).toHaveLength(0);
    first.resolve(state(2, 1, 'dark'));
    await flush();
    expect(theme(store)).toBe('light');
    const second = next('save_app_settings');
    expect(second.args).toMatchObject({ settings: { theme: 'light' }, expectedSettingsRevision: 2 });
    second.resolve(state(3, 1, 'light'));
    await flush();
    expect(store.state.value?.settingsRevision).toBe(3);
  });

  it('defers an event during a save and then shows it only when newer than the answer', async () => {
    const store = seeded();
    store.save({ theme: 'dark' });
    await flush();
    store.acceptExternalState(state(2, 1, 'event'));
    expect(theme(store)).toBe('dark');
    next('save_app_settings').resolve(state(3, 1, 'dark'));
    await flush();
    expect(theme(store)).toBe('dark');
    // The refresh that follows the emptied queue.
    next('get_app_settings').resolve(state(4, 1, 'reloaded'));
    await flush();
    expect(theme(store)).toBe('reloaded');

    store.save({ theme: 'light' });
    await flush();
    store.acceptExternalState(state(9, 1, 'event'));
    next('save_app_settings').resolve(state(5, 1, 'light'));
    await flush();
    expect(theme(store)).toBe('event');
    next('get_app_settings').reject('gone');
    await flush();
    expect(theme(store)).toBe('event');
  });

  it('reports a failed save once, refuses the reset behind it and shows the reloaded state', async () => {
    const errors: string[] = [];
    const store = seeded(errors);
    const sent: number[] = [];
    store.save({ theme: 'dark' });
    const reset = store.runMutation((s) => {
      sent.push(s);
      return Promise.resolve(state(7, 7));
    });
    await flush();
    next('save_app_settings').reject('Settings changed before they could be saved. Please try again.');
    await flush();
    next('get_app_settings').resolve(state(5, 1, 'core'));
    await expect(reset).rejects.toEqual({ kind: 'superseded', message: SETTINGS_CHANGED });
    expect(sent).toEqual([]);
    expect(errors).toEqual(['Settings changed before they could be saved. Please try again.']);
    expect(theme(store)).toBe('core');

    // The queue works again in the new generation.
    store.save({ theme: 'light' });
    await flush();
    expect(next('save_app_settings').args).toMatchObject({ expectedSettingsRevision: 5 });
  });

  it.each([
    [{ code: 'x' }, true, ['Settings could not be saved.']],
    ['Tallyfern settings could not be saved.', false, ['Tallyfern settings could not be saved.', 'Settings could not be saved or reloaded.']],
  ])('turns failure %j into its texts (reload works: %s)', async (failure, reloads, texts) => {
    const errors: string[] = [];
    const store = seeded(errors);
    store.save({ theme: 'dark' });
    await flush();
    next('save_app_settings').reject(failure);
    await flush();
    const reload = next('get_app_settings');
    if (reloads) reload.resolve(state(1, 1, 'system'));
    else reload.reject('down');
    await flush();
    expect(errors).toEqual(texts);
    expect(theme(store)).toBe(reloads ? 'system' : 'dark');
  });

  it('lets a reset report its own failure and still reloads', async () => {
    const errors: string[] = [];
    const store = seeded(errors);
    const reset = store.runMutation(() => Promise.reject('Tallyfern settings could not be saved.'));
    await flush();
    next('get_app_settings').reject('down');
    await expect(reset).rejects.toEqual({ kind: 'failed', message: 'Tallyfern settings could not be saved.' });
    expect(errors).toEqual(['Settings could not be saved or reloaded.']);
  });

  it('refuses work before the bootstrap', async () => {
    const store = new SettingsStore(() => undefined);
    await expect(store.runMutation(() => Promise.resolve(state(1, 1)))).rejects.toEqual({
      kind: 'unavailable',
      message: 'Settings are unavailable.',
    });
    await store.save({ theme: 'dark' });
    expect(store.state.value).toBeNull();
    expect(calls).toHaveLength(0);
  });
});

describe('SettingsStore outside states', () => {
  it('ignores a state with a lower account revision', () => {
    const store = seeded();
    store.setState(state(2, 5));
    store.acceptExternalState(state(9, 4, 'older account'));
    expect(store.state.value?.settingsRevision).toBe(2);
    store.acceptExternalState(state(2, 5, 'same'));
    expect(theme(store)).toBe('same');
  });

  it('holds an event during a draft and defers it behind the draft save', async () => {
    const store = seeded();
    store.beginDraft();
    store.setDraftSettings({ theme: 'moving' });
    store.acceptExternalState(state(2, 1, 'event'));
    store.acceptExternalState(state(3, 1, 'event 2'));
    store.refreshIfIdle();
    expect(calls).toHaveLength(0);
    expect(theme(store)).toBe('moving');
    store.save({ theme: 'moved' });
    store.endDraft();
    store.endDraft();
    await flush();
    expect(theme(store)).toBe('moved');
    next('save_app_settings').resolve(state(4, 1, 'moved'));
    await flush();
    expect(theme(store)).toBe('moved');
    next('get_app_settings').resolve(state(4, 1, 'moved'));
    await flush();
    expect(calls).toHaveLength(0);
  });

  it('shows an event held during a draft that saved nothing', () => {
    const store = seeded();
    store.beginDraft();
    store.acceptExternalState(state(2, 1, 'event'));
    store.endDraft();
    expect(theme(store)).toBe('event');
  });

  it('drops a refresh answer when a change was made meanwhile', async () => {
    const store = seeded();
    store.refreshIfIdle();
    store.save({ theme: 'dark' });
    await flush();
    next('get_app_settings').resolve(state(2, 1, 'stale reload'));
    await flush();
    expect(theme(store)).toBe('dark');
    next('save_app_settings').resolve(state(3, 1, 'dark'));
    await flush();
    // The dropped answer asked for another look once the queue emptied.
    next('get_app_settings').resolve(state(3, 1, 'dark'));
    await flush();
    expect(theme(store)).toBe('dark');
  });
});
