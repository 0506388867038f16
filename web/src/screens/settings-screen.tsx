// The settings screen: every application-wide setting, saved at once through the shell, and the
// actions that belong to them (notification permission, the log file, updates, the reset).
import { useSignal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import type { ScreenContext } from '../app/screen-context';
import type { Platform } from '../app/shell-texts';
import { SymbolIcon } from '../core/icons';
import { SelectMenu, type SelectOption } from '../core/select-menu';
import type { AppSettings, JsonObject, NotificationPreferences, PanelHeightMode } from '../host/types';
import './settings-screen.css';

export const LOG_COPY_FAILED = "Couldn't copy the log path to the clipboard.";
export const LOG_REVEAL_FAILED = "Couldn't reveal the log file.";

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Meta', 'Shift']);

export type RecorderOutcome =
  | { kind: 'pass' } // Tab: recording ends, the key keeps its effect
  | { kind: 'cancel' }
  | { kind: 'clear' }
  | { kind: 'ignore' }
  | { kind: 'record'; shortcut: string };

export interface RecorderKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// What a key press does while the recorder is armed.
export function recordKey(event: RecorderKey): RecorderOutcome {
  if (event.key === 'Tab') return { kind: 'pass' };
  if (event.key === 'Escape') return { kind: 'cancel' };
  if (event.key === 'Delete' || event.key === 'Backspace') return { kind: 'clear' };
  if (!(event.ctrlKey || event.altKey || event.metaKey) || MODIFIER_KEYS.has(event.key)) return { kind: 'ignore' };
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  let name: string;
  if (event.code.startsWith('Key')) name = event.code.slice(3);
  else if (event.code.startsWith('Digit')) name = event.code.slice(5);
  else if ([...event.key].length === 1) name = event.key.toUpperCase();
  else name = event.key;
  parts.push(name);
  return { kind: 'record', shortcut: parts.join('+') };
}

export function revealLabel(platform: Platform): string {
  if (platform === 'macos') return 'Reveal in Finder';
  if (platform === 'windows') return 'Reveal in File Explorer';
  return 'Open Containing Folder';
}

const options = (pairs: Array<[string, string]>): SelectOption[] => pairs.map(([label, value]) => ({ label, value }));

const THEME = options([['System', 'system'], ['Light', 'light'], ['Dark', 'dark']]);
const DENSITY = options([['Default', 'default'], ['Compact', 'compact']]);
const ICON_STYLE = options([['Text', 'text'], ['Bars', 'bars']]);
const WINDOW_MODE = options([['Tray Popup', 'popup'], ['Floating Window', 'floating']]);
const PANEL_HEIGHT = options([['Automatic', 'automatic'], ['Manual', 'manual']]);
const TIME_FORMAT = options([['Auto', 'system'], ['12-hour', 'twelveHour'], ['24-hour', 'twentyFourHour']]);
const USAGE_DISPLAY = options([['Left', 'left'], ['Used', 'used']]);
const RESET_DISPLAY = options([['Countdown', 'countdown'], ['Exact Time', 'exact']]);
const LOG_LEVEL = options([['Error', 'error'], ['Warning', 'warn'], ['Info', 'info'], ['Debug', 'debug']]);

const ALERTS: Array<[keyof NotificationPreferences, string, string]> = [
  ['almostOut', 'Almost Out', 'Alert when a limit drops below 10% remaining.'],
  ['cuttingItClose', 'Cutting It Close', 'Alert when a limit is projected to finish with little left.'],
  ['willRunOut', 'Will Run Out', 'Alert when a limit is projected to finish before it resets.'],
];

function Info({ text }: { text: string }) {
  return (
    <i class="setting-info" data-tooltip={text} aria-label={text}>
      <SymbolIcon name="about" size={12} strokeWidth={1.8} />
    </i>
  );
}

function Row({ title, subtitle, info, children }: { title: string; subtitle?: string; info?: string; children?: ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="setting-row__text">
        <b>{title}</b>
        {info ? <Info text={info} /> : null}
        {subtitle ? <small>{subtitle}</small> : null}
      </div>
      <div class="setting-row__control">{children}</div>
    </div>
  );
}

function SwitchRow({
  title,
  info,
  checked,
  onChange,
}: {
  title: string;
  info?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label class="setting-row">
      <div class="setting-row__text">
        <b>{title}</b>
        {info ? <Info text={info} /> : null}
      </div>
      <div class="setting-row__control">
        <input
          type="checkbox"
          role="switch"
          class="switch"
          checked={checked}
          onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
        />
      </div>
    </label>
  );
}

function SelectRow({
  title,
  value,
  choices,
  onChange,
}: {
  title: string;
  value: string;
  choices: SelectOption[];
  onChange: (value: string) => void;
}) {
  return (
    <Row title={title}>
      <SelectMenu label={title} value={value} options={choices} onChange={(next) => next !== value && onChange(next)} />
    </Row>
  );
}

function Section({ title, badge, children }: { title: string; badge?: boolean; children: ComponentChildren }) {
  return (
    <div class="settings-section">
      <h2>
        {title}
        {badge ? (
          <span class="permission-warning" aria-label="Notification permission needed">
            !
          </span>
        ) : null}
      </h2>
      {children}
    </div>
  );
}

function ShortcutRecorder({ shortcut, onChange }: { shortcut: string | null; onChange: (value: string | null) => void }) {
  const recording = useSignal(false);
  const onKeyDown = (event: KeyboardEvent) => {
    if (!recording.peek()) return;
    const outcome = recordKey(event);
    if (outcome.kind === 'pass') {
      recording.value = false;
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (outcome.kind === 'ignore') return;
    recording.value = false;
    if (outcome.kind === 'clear') onChange(null);
    else if (outcome.kind === 'record') onChange(outcome.shortcut);
  };
  const text = recording.value ? 'Type Shortcut…' : (shortcut ?? 'Record Shortcut');
  return (
    <div class="shortcut-recorder">
      <button
        type="button"
        class={recording.value ? 'shortcut-recorder__button recording' : 'shortcut-recorder__button'}
        aria-describedby="shortcut-recorder-help"
        aria-pressed={recording.value ? 'true' : 'false'}
        data-tooltip="Open Tallyfern from anywhere"
        onClick={() => (recording.value = !recording.peek())}
        onBlur={() => (recording.value = false)}
        onKeyDown={onKeyDown}
      >
        {text}
      </button>
      {shortcut ? (
        <button type="button" class="shortcut-recorder__clear" aria-label="Clear global shortcut" onClick={() => onChange(null)}>
          <SymbolIcon name="close" size={10} strokeWidth={2.2} />
        </button>
      ) : null}
      <span id="shortcut-recorder-help" class="sr-only">
        Activate to record. While recording, press a modifier shortcut to save it, Delete to clear it, or Escape to
        cancel.
      </span>
    </div>
  );
}

export function SettingsScreen({ context }: { context: ScreenContext }) {
  const logActionError = useSignal<string | null>(null);
  const state = context.settingsState;
  const settings = state.settings as unknown as AppSettings;
  const h = context.handlers;
  const permission = state.notificationPermission ?? 'granted';
  const alerts = settings.notifications;
  const anyAlertEnabled = alerts.almostOut || alerts.cuttingItClose || alerts.willRunOut;
  const needsPermission = anyAlertEnabled && permission !== 'granted';

  const write = (change: Partial<AppSettings>) => h.onSettingsChange({ ...state.settings, ...change } as unknown as JsonObject);
  const writeAlert = (key: keyof NotificationPreferences, on: boolean) => {
    write({ notifications: { ...alerts, [key]: on } });
    if (on && permission === 'prompt') h.onRequestNotifications();
  };
  const logAction = (action: () => Promise<void>, failure: string) =>
    action().then(
      () => (logActionError.value = null),
      () => (logActionError.value = failure),
    );

  return (
    <section class="screen settings-screen" aria-label="Settings">
      {state.integrationError ? (
        <p class="notice" role="alert">
          {state.integrationError}
        </p>
      ) : null}
      {state.platformSummary ? (
        <Section title="Linux">
          <Row title="Desktop Integration" subtitle={state.platformSummary} />
        </Section>
      ) : null}
      <Section title="General">
        <SwitchRow title="Show Total Spend" checked={settings.showTotalSpend} onChange={(v) => write({ showTotalSpend: v })} />
        <SwitchRow title="Launch at Login" checked={settings.launchAtLogin} onChange={(v) => write({ launchAtLogin: v })} />
        <Row title="Global Shortcut">
          <ShortcutRecorder shortcut={settings.globalShortcut} onChange={(v) => write({ globalShortcut: v })} />
        </Row>
      </Section>
      <Section title="Appearance">
        {context.platform === 'macos' ? (
          <SelectRow
            title="Icon Style"
            value={settings.menuBarStyle}
            choices={ICON_STYLE}
            onChange={(v) => write({ menuBarStyle: v as AppSettings['menuBarStyle'] })}
          />
        ) : null}
        <SelectRow title="Theme" value={settings.theme} choices={THEME} onChange={(v) => write({ theme: v as AppSettings['theme'] })} />
        <SelectRow
          title="Density"
          value={settings.density}
          choices={DENSITY}
          onChange={(v) => write({ density: v as AppSettings['density'] })}
        />
        <SwitchRow
          title="Reduce Animations"
          checked={settings.reduceAnimations}
          onChange={(v) => write({ reduceAnimations: v })}
        />
        {state.trayAvailable ? (
          <SelectRow
            title="Window Mode"
            value={settings.windowMode}
            choices={WINDOW_MODE}
            onChange={(v) => write({ windowMode: v as AppSettings['windowMode'] })}
          />
        ) : null}
        <SelectRow
          title="Panel Height"
          value={context.panelHeightMode}
          choices={PANEL_HEIGHT}
          onChange={(v) => h.onPanelHeightModeChange(v as PanelHeightMode)}
        />
        <SelectRow
          title="Time Format"
          value={settings.timeFormat}
          choices={TIME_FORMAT}
          onChange={(v) => write({ timeFormat: v as AppSettings['timeFormat'] })}
        />
      </Section>
      <Section title="Usage Display">
        <SelectRow
          title="Show Usage As"
          value={settings.usageDisplay}
          choices={USAGE_DISPLAY}
          onChange={(v) => write({ usageDisplay: v as AppSettings['usageDisplay'] })}
        />
        <SelectRow
          title="Reset Times"
          value={settings.resetDisplay}
          choices={RESET_DISPLAY}
          onChange={(v) => write({ resetDisplay: v as AppSettings['resetDisplay'] })}
        />
        <SwitchRow
          title="Always Show Pacing"
          info="Show how you're pacing on every metric, not just ones near their limit"
          checked={settings.alwaysShowPacing}
          onChange={(v) => write({ alwaysShowPacing: v })}
        />
      </Section>
      <Section title="Notifications" badge={needsPermission}>
        {ALERTS.map(([key, title, info]) => (
          <SwitchRow key={key} title={title} info={info} checked={alerts[key]} onChange={(v) => writeAlert(key, v)} />
        ))}
        {needsPermission ? (
          <div class="permission-block" role="status">
            {permission === 'denied' ? (
              <>
                <b>Notifications are blocked</b>
                <small>Enable Tallyfern notifications in system settings.</small>
                <button type="button" onClick={h.onOpenNotificationSettings}>
                  Open Settings
                </button>
              </>
            ) : (
              <>
                <b>Permission is required</b>
                <small>Allow notifications to receive the alerts selected above.</small>
                <button type="button" onClick={h.onRequestNotifications}>
                  Allow
                </button>
              </>
            )}
          </div>
        ) : null}
      </Section>
      <Section title="Advanced">
        <SelectRow
          title="Log Level"
          value={settings.logLevel}
          choices={LOG_LEVEL}
          onChange={(v) => write({ logLevel: v as AppSettings['logLevel'] })}
        />
        <button type="button" class="settings-wide-button" onClick={() => void logAction(h.onCopyLogPath, LOG_COPY_FAILED)}>
          Copy Log Path
        </button>
        <button type="button" class="settings-wide-button" onClick={() => void logAction(h.onOpenLogFolder, LOG_REVEAL_FAILED)}>
          {revealLabel(context.platform)}
        </button>
        {logActionError.value ? (
          <p class="settings-note log-action-error" role="alert">
            {logActionError.value}
          </p>
        ) : null}
        <button type="button" class="settings-wide-button settings-wide-button--danger" onClick={h.onResetAllSettings}>
          Reset All Settings…
        </button>
      </Section>
      <Section title="Updates">
        <SwitchRow
          title="Check for Updates Automatically"
          checked={settings.autoCheckUpdates}
          onChange={(v) => write({ autoCheckUpdates: v })}
        />
        <button type="button" class="settings-wide-button" disabled={context.checkingUpdate} onClick={h.onCheckForUpdates}>
          {context.checkingUpdate ? 'Checking…' : 'Check for Updates…'}
        </button>
        {context.updateError ? (
          <div class="settings-error" role="alert">
            <b>{context.updateError.message}</b>
            <small>{context.updateError.action}</small>
          </div>
        ) : null}
      </Section>
      <button type="button" class="settings-link screen-cross-link" aria-label="Customize" onClick={h.onCustomize}>
        <SymbolIcon name="sliders" size={17} />
        <span class="screen-cross-link__text">
          <b>Customize</b>
          <small>Choose what's visible and where</small>
        </span>
        <SymbolIcon name="chevron-right" size={13} strokeWidth={2.2} />
      </button>
    </section>
  );
}
