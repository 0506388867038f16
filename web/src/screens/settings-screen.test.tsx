import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellHandlers } from '../app/screen-context';
import { bootstrap } from '../dashboard/fixtures/states';
import type { AppSettings } from '../host/types';
import { calls, screenContext, type ContextSetup } from './fixtures/context';
import { LOG_COPY_FAILED, LOG_REVEAL_FAILED, SettingsScreen, recordKey } from './settings-screen';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  document.body.querySelectorAll('.select-menu__list').forEach((list) => list.remove());
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function show(setup: ContextSetup = {}) {
  const context = screenContext(setup);
  await act(() => render(<SettingsScreen context={context} />, root));
  return context.handlers;
}

const saved = (h: ShellHandlers) => calls(h.onSettingsChange);
const rowTitles = () => [...root.querySelectorAll('.setting-row b')].map((b) => b.textContent);
const headings = () => [...root.querySelectorAll('.settings-section h2')].map((h) => h.textContent);
const row = (title: string) => [...root.querySelectorAll<HTMLElement>('.setting-row')].find((r) => r.querySelector('b')?.textContent === title)!;
const buttonNamed = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const recorder = () => root.querySelector<HTMLButtonElement>('.shortcut-recorder__button')!;
const press = (target: Element, init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
};
const alertsOn = (s: AppSettings) => (s.notifications = { almostOut: true, cuttingItClose: false, willRunOut: false });
const alertsOff = (s: AppSettings) => (s.notifications = { almostOut: false, cuttingItClose: false, willRunOut: false });

describe('settings screen layout', () => {
  it('shows the sections and rows in order on Linux with a tray', async () => {
    await show({ state: { trayAvailable: true } });
    expect(root.querySelector('section.screen.settings-screen')?.getAttribute('aria-label')).toBe('Settings');
    expect(headings()).toEqual(['General', 'Appearance', 'Usage Display', 'Notifications', 'Advanced', 'Updates']);
    expect(rowTitles()).toEqual([
      'Show Total Spend',
      'Launch at Login',
      'Global Shortcut',
      'Theme',
      'Density',
      'Reduce Animations',
      'Window Mode',
      'Panel Height',
      'Time Format',
      'Show Usage As',
      'Reset Times',
      'Always Show Pacing',
      'Almost Out',
      'Cutting It Close',
      'Will Run Out',
      'Log Level',
      'Check for Updates Automatically',
    ]);
    expect(buttonNamed('Open Containing Folder')).toBeTruthy();
    expect(root.querySelector('.settings-link')?.getAttribute('aria-label')).toBe('Customize');
    expect(root.querySelector('.notice')).toBeNull();
    expect(row('Show Total Spend').tagName).toBe('LABEL');
  });

  it.each([
    ['windows', 'Reveal in File Explorer', false],
    ['macos', 'Reveal in Finder', true],
  ] as const)('on %s the reveal button reads %s', async (platform, label, iconStyle) => {
    await show({ platform, state: { trayAvailable: false } });
    expect(buttonNamed(label)).toBeTruthy();
    expect(rowTitles().includes('Icon Style')).toBe(iconStyle);
    expect(rowTitles()).not.toContain('Window Mode');
  });

  it('shows the integration notice and the platform section as they come', async () => {
    await show({ state: { integrationError: 'The saved global shortcut is currently unavailable.', platformSummary: 'X11 session' } });
    expect(root.querySelector('p.notice[role="alert"]')?.textContent).toBe('The saved global shortcut is currently unavailable.');
    expect(headings()[0]).toBe('Linux');
    expect(row('Desktop Integration').querySelector('small')?.textContent).toBe('X11 session');
  });
});

describe('settings controls', () => {
  it('writes a whole record with one key changed and keeps the other alerts', async () => {
    const h = await show({ change: alertsOff });
    act(() => row('Show Total Spend').querySelector('input')!.click());
    act(() => row('Will Run Out').querySelector('input')!.click());
    const [first, second] = saved(h);
    const original = bootstrap().settings.settings as unknown as AppSettings;
    expect(first).toEqual({ ...original, showTotalSpend: !original.showTotalSpend, notifications: { almostOut: false, cuttingItClose: false, willRunOut: false } });
    expect(second!.notifications).toEqual({ almostOut: false, cuttingItClose: false, willRunOut: true });
  });

  it('writes nothing for the current option and the new value for another one', async () => {
    const h = await show({ change: (s) => (s.theme = 'light') });
    const trigger = row('Theme').querySelector<HTMLButtonElement>('.select-menu__trigger')!;
    const pick = async (label: string) => {
      await act(() => trigger.click());
      await settle();
      const option = [...document.body.querySelectorAll<HTMLElement>('.select-menu__list [role="option"]')].find((o) => o.textContent === label)!;
      await act(() => option.click());
      await settle();
    };
    await pick('Light');
    expect(saved(h)).toEqual([]);
    await pick('Dark');
    expect(saved(h).map((s) => s.theme)).toEqual(['dark']);
  });

  it('Panel Height goes to the mode callback, not into the settings', async () => {
    const h = await show();
    const trigger = row('Panel Height').querySelector<HTMLButtonElement>('.select-menu__trigger')!;
    expect(trigger.textContent).toBe('Automatic');
    await act(() => trigger.click());
    await settle();
    const manual = [...document.body.querySelectorAll<HTMLElement>('.select-menu__list [role="option"]')].find((o) => o.textContent === 'Manual')!;
    await act(() => manual.click());
    expect(h.onPanelHeightModeChange).toHaveBeenCalledWith('manual');
    expect(saved(h)).toEqual([]);
  });
});

describe('notification permission', () => {
  it.each([
    ['all alerts off', alertsOff, 'denied'],
    ['permission granted', alertsOn, 'granted'],
  ])('shows no block and no badge with %s', async (_name, change, permission) => {
    await show({ change, state: { notificationPermission: permission } });
    expect(root.querySelector('.permission-block')).toBeNull();
    expect(root.querySelector('.permission-warning')).toBeNull();
  });

  it('with "denied" offers Open Settings and turning an alert on asks nothing', async () => {
    const h = await show({ change: alertsOn, state: { notificationPermission: 'denied' } });
    expect(root.querySelector('.permission-warning')?.textContent).toBe('!');
    const block = root.querySelector('.permission-block[role="status"]')!;
    expect(block.querySelector('b')?.textContent).toBe('Notifications are blocked');
    act(() => row('Will Run Out').querySelector('input')!.click());
    expect(h.onRequestNotifications).not.toHaveBeenCalled();
    act(() => buttonNamed('Open Settings').click());
    expect(h.onOpenNotificationSettings).toHaveBeenCalledTimes(1);
  });

  it('with "prompt" turning an alert on saves first and then asks; turning one off never asks', async () => {
    const order: string[] = [];
    const h = await show({
      change: alertsOn,
      state: { notificationPermission: 'prompt' },
      handlers: { onSettingsChange: vi.fn(() => order.push('save')), onRequestNotifications: vi.fn(() => order.push('ask')) },
    });
    expect(root.querySelector('.permission-block b')?.textContent).toBe('Permission is required');
    act(() => row('Almost Out').querySelector('input')!.click());
    expect(order).toEqual(['save']);
    act(() => row('Will Run Out').querySelector('input')!.click());
    expect(order).toEqual(['save', 'save', 'ask']);
    act(() => buttonNamed('Allow').click());
    expect(h.onRequestNotifications).toHaveBeenCalledTimes(2);
  });
});

describe('shortcut recorder', () => {
  const key = (key: string, code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [key('K', 'KeyK', { ctrlKey: true, shiftKey: true }), { kind: 'record', shortcut: 'Ctrl+Shift+K' }],
    [key('!', 'Digit1', { altKey: true, shiftKey: true }), { kind: 'record', shortcut: 'Alt+Shift+1' }],
    [key('1', 'Digit1', { altKey: true }), { kind: 'record', shortcut: 'Alt+1' }],
    [key('F12', 'F12', { ctrlKey: true }), { kind: 'record', shortcut: 'Ctrl+F12' }],
    [key('k', 'KeyK', { metaKey: true }), { kind: 'record', shortcut: 'Super+K' }],
    [key('-', 'Minus', { ctrlKey: true, altKey: true }), { kind: 'record', shortcut: 'Ctrl+Alt+-' }],
    [key('K', 'KeyK', { shiftKey: true }), { kind: 'ignore' }],
    [key('Control', 'ControlLeft', { ctrlKey: true }), { kind: 'ignore' }],
    [key('Backspace', 'Backspace'), { kind: 'clear' }],
    [key('Delete', 'Delete', { ctrlKey: true }), { kind: 'clear' }],
    [key('Escape', 'Escape', { ctrlKey: true }), { kind: 'cancel' }],
    [key('Tab', 'Tab'), { kind: 'pass' }],
  ])('%o gives %o', (event, outcome) => {
    expect(recordKey(event)).toEqual(outcome);
  });

  it('records, clears, cancels and lets Tab through on the real button', async () => {
    const h = await show({ change: (s) => (s.globalShortcut = 'Ctrl+Alt+G') });
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    try {
      expect(recorder().textContent).toBe('Ctrl+Alt+G');
      expect(press(recorder(), { key: 'k', code: 'KeyK', ctrlKey: true }).defaultPrevented).toBe(false);
      act(() => recorder().click());
      expect(recorder().textContent).toBe('Type Shortcut…');
      expect(recorder().getAttribute('aria-pressed')).toBe('true');
      expect(recorder().classList.contains('recording')).toBe(true);
      const shiftK = press(recorder(), { key: 'K', code: 'KeyK', shiftKey: true });
      expect(shiftK.defaultPrevented).toBe(true);
      expect(recorder().textContent).toBe('Type Shortcut…');
      press(recorder(), { key: 'Escape', code: 'Escape' });
      expect(recorder().textContent).toBe('Ctrl+Alt+G');
      act(() => recorder().click());
      press(recorder(), { key: 'Backspace', code: 'Backspace' });
      act(() => recorder().click());
      press(recorder(), { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
      act(() => recorder().click());
      const tab = press(recorder(), { key: 'Tab', code: 'Tab' });
      expect(tab.defaultPrevented).toBe(false);
      expect(recorder().getAttribute('aria-pressed')).toBe('false');
      expect(saved(h).map((s) => s.globalShortcut)).toEqual([null, 'Ctrl+Shift+K']);
      // Only the key pressed before recording and the Tab reached the page.
      expect(outside).toHaveBeenCalledTimes(2);
      act(() => root.querySelector<HTMLButtonElement>('[aria-label="Clear global shortcut"]')!.click());
      expect(saved(h).at(-1)!.globalShortcut).toBeNull();
    } finally {
      document.removeEventListener('keydown', outside);
    }
  });

  it('reads Record Shortcut without a stored shortcut and offers no clear button', async () => {
    await show({ change: (s) => (s.globalShortcut = null) });
    expect(recorder().textContent).toBe('Record Shortcut');
    expect(root.querySelector('[aria-label="Clear global shortcut"]')).toBeNull();
    expect(document.getElementById(recorder().getAttribute('aria-describedby')!)?.textContent).toMatch(/^Activate to record\. .* or Escape to cancel\.$/);
  });
});

describe('actions', () => {
  it('shows log action failures between the reveal and reset buttons and clears them on success', async () => {
    let fail = true;
    const h = await show({
      handlers: {
        onCopyLogPath: () => (fail ? Promise.reject(new Error('no clipboard')) : Promise.resolve()),
        onOpenLogFolder: () => Promise.reject(new Error('no file manager')),
      },
    });
    await act(() => buttonNamed('Copy Log Path').click());
    await settle();
    expect(root.querySelector('.log-action-error')?.textContent).toBe(LOG_COPY_FAILED);
    await act(() => buttonNamed('Open Containing Folder').click());
    await settle();
    const error = root.querySelector('.log-action-error[role="alert"]')!;
    expect(error.textContent).toBe(LOG_REVEAL_FAILED);
    expect(error.previousElementSibling?.textContent).toBe('Open Containing Folder');
    expect(error.nextElementSibling?.textContent).toBe('Reset All Settings…');
    fail = false;
    await act(() => buttonNamed('Copy Log Path').click());
    await settle();
    expect(root.querySelector('.log-action-error')).toBeNull();
    act(() => buttonNamed('Reset All Settings…').click());
    expect(h.onResetAllSettings).toHaveBeenCalledTimes(1);
  });

  it('the update row shows a running check and the shared error', async () => {
    await show({
      context: {
        checkingUpdate: true,
        updateError: { kind: 'update', code: 'network', message: 'Updates could not be checked.', action: 'Try again later.', retryable: true },
      },
    });
    const check = buttonNamed('Checking…');
    expect(check.disabled).toBe(true);
    const box = root.querySelector('.settings-error[role="alert"]')!;
    expect(box.querySelector('b')?.textContent).toBe('Updates could not be checked.');
    expect(box.querySelector('small')?.textContent).toBe('Try again later.');
  });

  it('the cross link opens the customize screen', async () => {
    const h = await show();
    act(() => root.querySelector<HTMLButtonElement>('.settings-link')!.click());
    expect(h.onCustomize).toHaveBeenCalledTimes(1);
  });
});
