// The page's one owner of the update state: the last check result, the shown error, whether a
// check or an installation runs, and the download progress; and the timer of automatic checks.
import { signal } from '@preact/signals';
import * as client from '../host/client';
import { toFailure, type CommandFailure } from '../host/failure';
import type { UpdateCheckResult, UpdateProgress } from '../host/types';

export type { UpdateCheckResult };

// An update command's failure always carries what the user can do and whether to try again.
export type UpdateError = CommandFailure;

export const FIRST_CHECK_MS = 10_000;
export const CHECK_PERIOD_MS = 21_600_000;
export const SHORTEST_WAIT_MS = 1_000;

export function normaliseUpdateFailure(reason: unknown, fallback: string): UpdateError {
  const failed = toFailure(reason, fallback);
  if (failed.kind === 'update') {
    return { ...failed, action: failed.action ?? 'Try again later.', retryable: failed.retryable !== false };
  }
  return { ...failed, action: 'Try again or download the installer from the release page.', retryable: true };
}

export function updateStatusText(result: UpdateCheckResult): string {
  if (result.available) {
    return typeof result.version === 'string' && result.version !== ''
      ? `Tallyfern ${result.version} is available.`
      : 'An Tallyfern update is available.';
  }
  return `Tallyfern ${result.currentVersion} is up to date.`;
}

// The wait before the next automatic check, from the last check time text.
export function updateDelayMs(lastCheckAt: unknown, now: number): number {
  const last = typeof lastCheckAt === 'string' ? Date.parse(lastCheckAt) : Number.NaN;
  if (!Number.isFinite(last)) return FIRST_CHECK_MS;
  const remaining = CHECK_PERIOD_MS - Math.max(0, now - last);
  return remaining <= 0 ? FIRST_CHECK_MS : Math.max(SHORTEST_WAIT_MS, remaining);
}

export class UpdateController {
  readonly status = signal<UpdateCheckResult | null>(null);
  readonly error = signal<UpdateError | null>(null);
  readonly checking = signal(false);
  readonly installing = signal(false);
  readonly progress = signal<UpdateProgress | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  async check(manual: boolean, onChecked: (checkedAt: string) => void, onPill: (text: string) => void): Promise<void> {
    if (this.checking.peek() || this.installing.peek()) return;
    this.checking.value = true;
    if (manual) this.error.value = null;
    try {
      const result = await client.checkForUpdates();
      this.status.value = result;
      onChecked(new Date().toISOString());
      if (manual) onPill(updateStatusText(result));
    } catch (failure) {
      if (manual) this.error.value = normaliseUpdateFailure(failure, 'Updates could not be checked.');
    } finally {
      this.checking.value = false;
    }
  }

  async install(): Promise<void> {
    if (this.installing.peek() || this.checking.peek()) return;
    this.installing.value = true;
    this.progress.value = { phase: 'downloading', downloaded: 0, total: null, percent: null };
    this.error.value = null;
    try {
      await client.installUpdate();
    } catch (failure) {
      this.error.value = normaliseUpdateFailure(failure, 'The update could not be installed.');
      this.installing.value = false;
      this.progress.value = null;
    }
  }

  async openDownloadPage(): Promise<void> {
    try {
      await client.openUpdatePage();
    } catch (failure) {
      this.error.value = normaliseUpdateFailure(failure, 'The Tallyfern download page could not be opened.');
    }
  }

  setProgress(progress: UpdateProgress): void {
    this.progress.value = progress;
  }

  // Re-arms the automatic checks; active only while the bootstrap answered and checks are on.
  arm(active: boolean, lastCheckAt: unknown, runCheck: () => void): void {
    this.disarm();
    if (!active) return;
    const repeat = () => {
      runCheck();
      this.timer = setTimeout(repeat, CHECK_PERIOD_MS);
    };
    this.timer = setTimeout(repeat, updateDelayMs(lastCheckAt, Date.now()));
  }

  disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
