import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { ProviderState, UsageState } from '../host/types';
import { bootstrap, bridge, liveBridge, mount, names, press, shellPage } from './fixtures/shell';
import { UsageStore } from './usage-store';

function provider(refreshing: boolean, lastAttemptAt: string | null = null): ProviderState {
  return { snapshot: null, source: 'cache', refreshing, stale: false, error: null, errorKind: null, lastAttemptAt };
}

const usage = (lastFullRefreshAt: string, providers: Record<string, ProviderState> = {}): UsageState => ({
  providers,
  lastFullRefreshAt,
});

// A shell whose refresh commands wait until the test answers them, in any order.
function slowShell() {
  const waiting: Array<{ name: string; answer: (value: unknown) => void; fail: (reason: unknown) => void }> = [];
  window.__TALLYFERN_HOST__ = bridge({
    invoke: (name) => new Promise((answer, fail) => waiting.push({ name, answer, fail })),
  });
  return waiting;
}

const page = shellPage();

describe('usage store ordering', () => {
  // Each step: an event lands, a request goes out, or the answer of request n arrives.
  type Step = { event: string } | { send: number } | { answer: number; with: string };
  const cases: Array<{ name: string; steps: Step[]; shown: string }> = [
    {
      name: 'an answer older than an event that landed after its request stays out',
      steps: [{ send: 0 }, { event: 'event' }, { answer: 0, with: 'slow answer' }],
      shown: 'event',
    },
    {
      name: 'every answer an event overtook stays out',
      steps: [{ send: 0 }, { send: 1 }, { event: 'progress' }, { answer: 1, with: 'fast' }, { answer: 0, with: 'slow' }],
      shown: 'progress',
    },
    {
      name: 'an answer lands when no event came after its request',
      steps: [{ event: 'event' }, { send: 0 }, { answer: 0, with: 'answer' }],
      shown: 'answer',
    },
    {
      name: 'an event after an answer lands',
      steps: [{ send: 0 }, { answer: 0, with: 'answer' }, { event: 'event' }],
      shown: 'event',
    },
    {
      name: 'answers to overlapping requests land in arrival order',
      steps: [{ send: 0 }, { send: 1 }, { answer: 1, with: 'fast' }, { answer: 0, with: 'slow' }],
      shown: 'slow',
    },
    {
      name: 'an older answer arriving after a newer one stays out',
      steps: [{ send: 0 }, { event: 'event' }, { send: 1 }, { answer: 1, with: 'newer' }, { answer: 0, with: 'older' }],
      shown: 'newer',
    },
  ];

  it.each(cases)('$name', ({ steps, shown }) => {
    const store = new UsageStore(() => undefined, (id) => id);
    const lands: Array<(answer: UsageState) => void> = [];
    for (const step of steps) {
      if ('event' in step) store.acceptEvent(usage(step.event));
      else if ('send' in step) lands[step.send] = store.beginRequest();
      else lands[step.answer](usage(step.with));
    }
    expect(store.state.value.lastFullRefreshAt).toBe(shown);
  });

  it('keeps the finished event when the slow answer of a provider refresh arrives after it', async () => {
    const waiting = slowShell();
    const store = new UsageStore(() => undefined, (id) => id);
    store.acceptEvent(usage('start', { codex: provider(false) }));
    const refreshed = store.refreshProvider('codex');
    expect(store.state.value.providers.codex.refreshing).toBe(true);
    expect(waiting.map((call) => call.name)).toEqual(['refresh_provider_usage']);
    // The core's own event for the refresh, then a later refresh-loop pass, then the answer.
    store.acceptEvent(usage('done', { codex: provider(false, '2026-01-01T10:00:00Z') }));
    store.acceptEvent(usage('loop', { codex: provider(false, '2026-01-01T10:05:00Z') }));
    waiting[0].answer(usage('done', { codex: provider(false, '2026-01-01T10:00:00Z') }));
    await refreshed;
    expect(store.state.value.lastFullRefreshAt).toBe('loop');
    expect(store.state.value.providers.codex.lastAttemptAt).toBe('2026-01-01T10:05:00Z');
  });

  it('unmarks a provider and names it when its refresh cannot start', async () => {
    const waiting = slowShell();
    const errors: string[] = [];
    const store = new UsageStore((message) => errors.push(message), (id) => (id === 'codex' ? 'Codex' : id));
    store.acceptEvent(usage('start', { codex: provider(false) }));
    const refreshed = store.refreshProvider('codex');
    expect(store.state.value.providers.codex.refreshing).toBe(true);
    waiting[0].fail('busy');
    await refreshed;
    expect(errors).toEqual(['Codex usage could not be refreshed.']);
    expect(store.state.value.providers.codex.refreshing).toBe(false);
  });
});

describe('refresh from the shell', () => {
  it('does nothing while a provider refreshes', async () => {
    liveBridge(bootstrap({ codex: { source: 'cache', refreshing: true }, claude: { source: 'cache', refreshing: false } }));
    await mount();
    await press('r', { ctrlKey: true });
    expect(page.root.querySelector<HTMLButtonElement>('.footer__identity')!.disabled).toBe(true);
    expect(page.root.querySelector('.footer__status')?.textContent).toBe('Updating…');
    await act(() => page.shell.onRefresh('codex'));
    await act(() => page.shell.onRefresh('nobody'));
    expect(names()).not.toContain('refresh_usage');
    expect(names()).not.toContain('refresh_provider_usage');
    await act(() => page.shell.onRefresh('claude'));
    expect(names()).toContain('refresh_provider_usage');
  });

  it('marks every provider refreshing and unmarks them with the notice on failure', async () => {
    liveBridge(bootstrap(), { refresh_usage: () => Promise.reject('busy') });
    await mount();
    await press('R', { ctrlKey: true });
    expect(names()).toContain('refresh_usage');
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe('Tallyfern could not start a provider refresh.');
    expect(page.root.querySelector<HTMLButtonElement>('.footer__identity')!.disabled).toBe(false);
  });
});
