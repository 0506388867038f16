// The undo history of the customization: copies of the settings before each customization change,
// the newest 20 kept, and the snapshot a pointer reorder starts from, which becomes one entry when
// the reorder ends. Undoing restores only the provider layouts and the detection notice flag.
import { signal } from '@preact/signals';
import type { SettingsStore } from '../core/settings-store';
import type { JsonObject } from '../host/types';
import { UNDO_LIMIT } from './shell-texts';

// A deep copy of settings for the history, untouched by later changes of the shown ones.
export function copySettings(settings: JsonObject): JsonObject {
  return structuredClone(settings);
}

export interface UndoHost {
  store: SettingsStore;
  // A settings change: shown at once and saved.
  save: (settings: JsonObject) => void;
  clearNotice: () => void;
  scheduleFit: () => void;
}

export class UndoHistory {
  // A pointer reorder runs.
  readonly reordering = signal(false);
  private entries: JsonObject[] = [];
  private reorderSnapshot: JsonObject | null = null;

  constructor(private readonly host: UndoHost) {}

  private settings(): JsonObject | undefined {
    return this.host.store.state.peek()?.settings;
  }

  // Records the settings as they were before an undoable change.
  record(before: JsonObject): void {
    this.entries.push(before);
    if (this.entries.length > UNDO_LIMIT) this.entries.splice(0, this.entries.length - UNDO_LIMIT);
  }

  clear(): void {
    this.entries = [];
  }

  // During a pointer reorder only the draft changes; otherwise an undoable settings change.
  customizationChange(next: JsonObject): void {
    if (this.reorderSnapshot !== null) {
      this.host.store.setDraftSettings(next);
      this.host.clearNotice();
      return;
    }
    const current = this.settings();
    if (current) this.record(copySettings(current));
    this.host.save(next);
  }

  reorderStart(): void {
    const current = this.settings();
    if (current && this.reorderSnapshot === null) {
      this.reorderSnapshot = copySettings(current);
      this.host.store.beginDraft();
    }
    this.reordering.value = true;
    this.host.scheduleFit();
  }

  reorderEnd(changed: boolean, cancelled: boolean): void {
    const store = this.host.store;
    if (!this.settings()) {
      store.endDraft();
      return;
    }
    const snapshot = this.reorderSnapshot;
    this.reorderSnapshot = null;
    this.reordering.value = false;
    if (changed && snapshot) {
      if (cancelled) {
        store.setDraftSettings(snapshot);
      } else {
        this.record(snapshot);
        this.host.save(this.settings()!);
      }
    }
    store.endDraft();
    setTimeout(() => this.host.scheduleFit(), 0);
  }

  undo(): void {
    const entry = this.entries.pop();
    const current = this.settings();
    if (!entry || !current) return;
    this.host.save({
      ...current,
      providers: entry.providers,
      detectionNoticeDismissed: entry.detectionNoticeDismissed,
    });
  }
}
