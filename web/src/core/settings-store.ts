// The page's one owner of the settings state. Changes show at once and go to the core one at a
// time with the revisions of the newest state the core confirmed; the revision comparisons and
// the ticket check decide which of the states arriving from several directions the page shows.
import { signal } from '@preact/signals';
import * as client from '../host/client';
import { failure, isCommandFailure, toFailure } from '../host/failure';
import type { JsonObject, SettingsState } from '../host/types';

export const SETTINGS_UNAVAILABLE = 'Settings are unavailable.';
export const SETTINGS_NOT_SAVED = 'Settings could not be saved.';
export const SETTINGS_NOT_SAVED_OR_RELOADED = 'Settings could not be saved or reloaded.';

// The refusal of a mutation that was queued behind a failure (kind "superseded").
export const SETTINGS_CHANGED = 'Settings changed before this operation could start.';

export type SettingsCall = (
  expectedSettingsRevision: number,
  expectedAccountRevision: number,
) => Promise<SettingsState>;

// Candidate a is not older than reference b.
export function notOlder(a: SettingsState, b: SettingsState): boolean {
  return a.settingsRevision >= b.settingsRevision && a.accountRevision >= b.accountRevision;
}

// Candidate a is newer than reference b.
export function newer(a: SettingsState, b: SettingsState): boolean {
  return notOlder(a, b) && (a.settingsRevision > b.settingsRevision || a.accountRevision > b.accountRevision);
}

export class SettingsStore {
  readonly state = signal<SettingsState | null>(null);
  private confirmed: SettingsState | null = null;
  private tail: Promise<unknown> = Promise.resolve();
  private lastTicket = 0;
  private generation = 0;
  private pending = 0;
  private deferredState: SettingsState | null = null;
  private deferredFlag = false;
  private draftActive = false;
  private heldState: SettingsState | null = null;

  constructor(private readonly onError: (message: string) => void) {}

  setState(next: SettingsState): void {
    const shown = this.state.peek();
    if (shown === null || notOlder(next, shown)) {
      this.state.value = next;
    }
    if (this.pending === 0) {
      this.confirm(next);
    }
  }

  acceptExternalState(next: SettingsState): void {
    if (this.draftActive) {
      if (this.heldState === null || notOlder(next, this.heldState)) {
        this.heldState = next;
      }
      return;
    }
    if (this.pending === 0) {
      this.setState(next);
      return;
    }
    if (this.deferredState === null || notOlder(next, this.deferredState)) {
      this.deferredState = next;
    }
    this.deferredFlag = true;
  }

  refreshIfIdle(): void {
    if (this.pending > 0 || this.draftActive) {
      return;
    }
    const ticket = this.lastTicket;
    client.getAppSettings().then(
      (answer) => {
        if (this.pending === 0 && this.lastTicket === ticket) {
          this.setState(answer);
        } else {
          this.deferredFlag = true;
        }
      },
      () => undefined,
    );
  }

  // Shows the settings at once and saves them; the promise never rejects.
  save(settings: JsonObject): Promise<void> {
    const shown = this.state.peek();
    if (shown === null) {
      return Promise.resolve();
    }
    this.state.value = { ...shown, settings };
    return this.enqueue((s, a) => client.saveAppSettings(settings, s, a), true).then(
      () => undefined,
      () => undefined,
    );
  }

  // Runs a call that returns the new state; rejects with its failure for the caller to show.
  runMutation(call: SettingsCall): Promise<SettingsState> {
    if (this.state.peek() === null) {
      return Promise.reject(failure('unavailable', SETTINGS_UNAVAILABLE));
    }
    return this.enqueue(call, false);
  }

  beginDraft(): void {
    this.draftActive = true;
  }

  setDraftSettings(settings: JsonObject): void {
    const shown = this.state.peek();
    if (shown !== null) {
      this.state.value = { ...shown, settings };
    }
  }

  endDraft(): void {
    if (!this.draftActive) {
      return;
    }
    this.draftActive = false;
    const held = this.heldState;
    this.heldState = null;
    if (held !== null) {
      this.acceptExternalState(held);
    }
  }

  private confirm(next: SettingsState): boolean {
    if (this.confirmed === null || notOlder(next, this.confirmed)) {
      this.confirmed = next;
      return true;
    }
    return false;
  }

  // Records a confirmed answer and shows it when no newer change waits and it is not older.
  private confirmAndShow(answer: SettingsState, ticket: number): void {
    if (!this.confirm(answer)) {
      return;
    }
    const shown = this.state.peek();
    if (ticket === this.lastTicket && (shown === null || notOlder(answer, shown))) {
      this.state.value = answer;
    }
  }

  private enqueue(call: SettingsCall, report: boolean): Promise<SettingsState> {
    const ticket = ++this.lastTicket;
    const generation = this.generation;
    this.pending += 1;
    const run = this.tail.then(() => this.run(call, report, ticket, generation));
    this.tail = run.catch(() => undefined);
    return run;
  }

  private async run(call: SettingsCall, report: boolean, ticket: number, generation: number): Promise<SettingsState> {
    try {
      if (this.generation !== generation) {
        throw failure('superseded', SETTINGS_CHANGED);
      }
      const base = this.confirmed ?? this.state.peek();
      if (base === null) {
        throw failure('unavailable', SETTINGS_UNAVAILABLE);
      }
      let answer: SettingsState;
      try {
        answer = await call(base.settingsRevision, base.accountRevision);
      } catch (error) {
        const failed = toFailure(error, SETTINGS_NOT_SAVED);
        if (!(isCommandFailure(error) && error.kind === 'superseded') && this.generation === generation) {
          if (report) {
            this.onError(failed.message);
          }
          this.generation += 1;
          await this.reload();
        }
        throw failed;
      }
      this.confirmAndShow(answer, ticket);
      return answer;
    } finally {
      this.settle();
    }
  }

  private async reload(): Promise<void> {
    const ticket = this.lastTicket;
    try {
      this.confirmAndShow(await client.getAppSettings(), ticket);
    } catch {
      this.onError(SETTINGS_NOT_SAVED_OR_RELOADED);
    }
  }

  private settle(): void {
    this.pending -= 1;
    if (this.pending !== 0 || !this.deferredFlag) {
      return;
    }
    this.deferredFlag = false;
    const deferred = this.deferredState;
    this.deferredState = null;
    if (deferred !== null && (this.confirmed === null || newer(deferred, this.confirmed))) {
      this.setState(deferred);
    }
    this.refreshIfIdle();
  }
}
