// The three resets: all customization and all settings, each behind its confirmation sheet, and
// one provider's customization from its detail header. Each runs once at a time through the
// settings store; the customization resets become undo entries, the settings reset empties the
// undo history.
import { signal } from '@preact/signals';
import { SymbolIcon } from '../core/icons';
import type { SettingsStore } from '../core/settings-store';
import * as client from '../host/client';
import type { JsonObject } from '../host/types';
import { ConfirmationSheet } from './confirmation-sheet';
import type { PanelFitter, PanelHeightControl } from './panel-fitter';
import { CUSTOMIZATION_RESET_FAILED, SETTINGS_RESET_FAILED, screenTitle, type Screen } from './shell-texts';
import { copySettings, type UndoHistory } from './undo-history';

export function providerLayouts(settings: JsonObject | undefined): Array<{ id: string; enabled?: boolean }> {
  const providers = settings?.providers;
  return Array.isArray(providers) ? (providers as Array<{ id: string; enabled?: boolean }>) : [];
}

export interface ResetHost {
  store: SettingsStore;
  undo: UndoHistory;
  fitter: PanelFitter;
  height: PanelHeightControl;
  setNotice: (message: string | null) => void;
  showPill: (text: string) => void;
  displayName: (providerId: string) => string;
}

const NOTHING_PENDING = { customization: false, settings: false, provider: null };

export class Resets {
  // The open confirmation sheets.
  readonly sheets = signal({ customization: false, settings: false });
  // The running resets: all customization, all settings, or the id of one provider.
  readonly pending = signal<{ customization: boolean; settings: boolean; provider: string | null }>(NOTHING_PENDING);

  constructor(private readonly host: ResetHost) {}

  private settings(): JsonObject | undefined {
    return this.host.store.state.peek()?.settings;
  }

  showSheet(sheet: 'customization' | 'settings', shown: boolean): void {
    this.sheets.value = { ...this.sheets.peek(), [sheet]: shown };
  }

  // The panel was hidden: the sheets close and the running marks clear.
  forget(): void {
    this.sheets.value = { customization: false, settings: false };
    this.pending.value = NOTHING_PENDING;
  }

  async resetCustomization(): Promise<void> {
    const current = this.settings();
    if (!current || this.pending.peek().customization) return;
    this.pending.value = { ...this.pending.peek(), customization: true };
    const before = copySettings(current);
    try {
      await this.host.store.runMutation(client.resetCustomization);
      this.host.undo.record(before);
    } catch {
      this.host.setNotice(CUSTOMIZATION_RESET_FAILED);
    } finally {
      this.pending.value = { ...this.pending.peek(), customization: false };
      this.showSheet('customization', false);
    }
  }

  async resetProvider(id: string): Promise<void> {
    const current = this.settings();
    if (!current || this.pending.peek().provider !== null) return;
    if (!providerLayouts(current).some((layout) => layout.id === id)) return;
    const before = copySettings(current);
    this.pending.value = { ...this.pending.peek(), provider: id };
    try {
      await this.host.store.runMutation((s, a) => client.resetProviderCustomization(id, s, a));
      this.host.undo.record(before);
    } catch {
      this.host.setNotice(`${this.host.displayName(id)} customization could not be reset.`);
    } finally {
      this.pending.value = { ...this.pending.peek(), provider: null };
    }
  }

  async resetAllSettings(): Promise<void> {
    const { store, fitter, height } = this.host;
    const current = this.settings();
    if (!current || this.pending.peek().settings) return;
    if (current.windowMode !== 'popup') fitter.beginContentMorph();
    this.pending.value = { ...this.pending.peek(), settings: true };
    try {
      await height.pendingChanges();
      await store.runMutation(client.resetAllSettings);
      this.host.undo.clear();
      void height.readMode();
      void height.readEdge();
      this.host.setNotice(null);
      this.host.showPill('All settings restored');
    } catch {
      this.host.setNotice(SETTINGS_RESET_FAILED);
      void height.readMode();
    } finally {
      this.pending.value = { ...this.pending.peek(), settings: false };
      this.showSheet('settings', false);
    }
  }
}

// The header's reset button: all customization on the customize list, the provider's own on its
// detail, none elsewhere.
export function ResetHeaderAction({
  resets,
  screen,
  displayName,
}: {
  resets: Resets;
  screen: Screen;
  displayName: (providerId: string) => string;
}) {
  if (screen === 'customize') {
    return (
      <button
        type="button"
        class="screen-header__action"
        aria-label="Reset all customization"
        data-tooltip="Reset All Customization"
        data-tooltip-align="end"
        onClick={() => resets.showSheet('customization', true)}
      >
        <SymbolIcon name="reset" />
      </button>
    );
  }
  if (screen.startsWith('provider:')) {
    return (
      <button
        type="button"
        class="screen-header__action"
        aria-label={`Reset ${screenTitle(screen, displayName)}`}
        data-tooltip={`Reset ${screenTitle(screen, displayName)}`}
        data-tooltip-align="end"
        disabled={resets.pending.value.provider !== null}
        onClick={() => void resets.resetProvider(screen.slice('provider:'.length))}
      >
        <SymbolIcon name="reset" />
      </button>
    );
  }
  return null;
}

const SHEETS = {
  customization: {
    title: 'Reset All Customization?',
    message: "This turns installed providers back on and restores every provider's metric visibility and order.",
  },
  settings: {
    title: 'Reset All Settings?',
    message:
      'This restores appearance, notifications, shortcuts, updates, panel sizing, provider names, and layout. Provider sign-ins, API keys, and usage history stay in place. This cannot be undone.',
  },
} as const;

export function ResetSheets({ resets }: { resets: Resets }) {
  const sheets = resets.sheets.value;
  const pending = resets.pending.value;
  const sheet = (name: 'customization' | 'settings', confirm: () => Promise<void>) =>
    sheets[name] ? (
      <ConfirmationSheet
        title={SHEETS[name].title}
        message={SHEETS[name].message}
        confirmLabel="Reset All"
        pending={pending[name]}
        onConfirm={() => void confirm()}
        onCancel={() => resets.showSheet(name, false)}
      />
    ) : null;
  return (
    <>
      {sheet('customization', () => resets.resetCustomization())}
      {sheet('settings', () => resets.resetAllSettings())}
    </>
  );
}
