import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../host/bridge';
import { UpdateController, normaliseUpdateFailure, updateDelayMs, updateStatusText } from './update-controller';

let answers: Record<string, () => Promise<unknown>>;
let invoked: string[];
beforeEach(() => {
  invoked = [];
  answers = {};
  window.__TALLYFERN_HOST__ = {
    invoke: (name: string) => {
      invoked.push(name);
      return answers[name]?.() ?? new Promise(() => undefined);
    },
  } as Partial<HostBridge> as HostBridge;
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TALLYFERN_HOST__;
});

const result = (available: boolean, version: string | null = '0.7.0') => ({
  available,
  currentVersion: '0.6.2',
  version,
  body: null,
  installable: true,
  releaseUrl: 'https://example.invalid/releases/latest',
});

describe('update timer', () => {
  const now = Date.parse('2026-06-10T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();

  it.each([
    [null, 10_000],
    ['not a time', 10_000],
    [ago(5 * 3_600_000 + 59 * 60_000 + 59_500), 1_000],
    [ago(7 * 3_600_000), 10_000],
    [ago(3_600_000), 5 * 3_600_000],
    [ago(-60_000), 21_600_000],
  ])('last check %s waits %d ms', (last, wait) => {
    expect(updateDelayMs(last, now)).toBe(wait);
  });

  it('checks 10 s after the first start, then every 6 hours; turning off cancels it', () => {
    vi.useFakeTimers();
    const controller = new UpdateController();
    let checks = 0;
    controller.arm(true, null, () => checks++);
    vi.advanceTimersByTime(9_999);
    expect(checks).toBe(0);
    vi.advanceTimersByTime(1);
    expect(checks).toBe(1);
    vi.advanceTimersByTime(21_600_000);
    expect(checks).toBe(2);
    controller.arm(false, null, () => checks++);
    vi.advanceTimersByTime(30_000_000);
    expect(checks).toBe(2);
    controller.arm(true, new Date(Date.now() - 3_600_000).toISOString(), () => checks++);
    vi.advanceTimersByTime(5 * 3_600_000 - 1);
    expect(checks).toBe(2);
    vi.advanceTimersByTime(1);
    expect(checks).toBe(3);
    controller.disarm();
  });
});

describe('UpdateController', () => {
  it('saves the check time and pills the status of a manual check', async () => {
    answers.check_for_updates = () => Promise.resolve(result(true, null));
    const controller = new UpdateController();
    const checked: string[] = [];
    const pills: string[] = [];
    await controller.check(true, (at) => checked.push(at), (text) => pills.push(text));
    expect(controller.status.value?.available).toBe(true);
    expect(Number.isFinite(Date.parse(checked[0]))).toBe(true);
    expect(checked[0].endsWith('Z')).toBe(true);
    expect(pills).toEqual(['An Tallyfern update is available.']);
    expect(controller.checking.value).toBe(false);
  });

  it('keeps quiet about a failed automatic check and shows a failed manual one', async () => {
    answers.check_for_updates = () => Promise.reject({ code: 'busy', message: 'Another update operation is already running.', action: 'Wait.', retryable: false });
    const controller = new UpdateController();
    await controller.check(false, () => undefined, () => undefined);
    expect(controller.error.value).toBeNull();
    await controller.check(true, () => undefined, () => undefined);
    expect(controller.error.value).toEqual({
      kind: 'update',
      code: 'busy',
      message: 'Another update operation is already running.',
      action: 'Wait.',
      retryable: false,
    });
  });

  it('does not check while an installation runs, and undoes a failed installation', async () => {
    let failInstall!: (reason: unknown) => void;
    answers.install_update = () => new Promise((_, reject) => (failInstall = reject));
    const controller = new UpdateController();
    const installing = controller.install();
    expect(controller.progress.value).toEqual({ phase: 'downloading', downloaded: 0, total: null, percent: null });
    await controller.check(true, () => undefined, () => undefined);
    expect(invoked).toEqual(['install_update']);
    failInstall(42);
    await installing;
    expect(controller.installing.value).toBe(false);
    expect(controller.progress.value).toBeNull();
    expect(controller.error.value?.message).toBe('The update could not be installed.');
  });

  it('normalises either form of failure', () => {
    expect(normaliseUpdateFailure({ code: 'network', message: 'Feed down.', retryable: 'no' }, 'x')).toEqual({
      kind: 'update',
      code: 'network',
      message: 'Feed down.',
      action: 'Try again later.',
      retryable: true,
    });
    expect(normaliseUpdateFailure({ kind: 'timeout', message: 'Tallyfern did not answer in time.' }, 'x')).toEqual({
      kind: 'timeout',
      message: 'Tallyfern did not answer in time.',
      action: 'Try again or download the installer from the release page.',
      retryable: true,
    });
    expect(normaliseUpdateFailure('The Tallyfern download page could not be opened: gone', 'x').message).toBe(
      'The Tallyfern download page could not be opened: gone',
    );
    expect(normaliseUpdateFailure(null, 'Updates could not be checked.')).toEqual({
      kind: 'failed',
      message: 'Updates could not be checked.',
      action: 'Try again or download the installer from the release page.',
      retryable: true,
    });
  });

  it('words the status', () => {
    expect(updateStatusText(result(true))).toBe('Tallyfern 0.7.0 is available.');
    expect(updateStatusText(result(false, null))).toBe('Tallyfern 0.6.2 is up to date.');
  });
});
