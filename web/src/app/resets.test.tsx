import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { baseSettings, bootstrap, liveBridge, mount, names, press, saved, settingsState, settle, shellPage } from './fixtures/shell';

const page = shellPage();

describe('resets', () => {
  it('empties the undo stack when all settings are reset', async () => {
    liveBridge();
    await mount();
    await act(() => page.shell.onCustomizationChange({ ...baseSettings, providers: [] }));
    await settle();
    await act(() => page.shell.onResetAllSettings());
    // Escape inside the sheet stays there; the screen does not change and nothing is dismissed.
    await press('Escape', {}, page.root.querySelector('.confirmation-sheet button')!);
    expect(page.root.querySelector('.confirmation-sheet')).toBeNull();
    expect(names()).not.toContain('dismiss_main_window');
    await act(() => page.shell.onResetAllSettings());
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(() => page.root.querySelector<HTMLButtonElement>('.confirmation-sheet__confirm')!.click());
    await settle();
    await settle();
    expect(names()).toContain('reset_all_settings');
    expect(page.root.querySelector('.transient-pill')?.textContent).toBe('All settings restored');
    expect(page.root.querySelector('.confirmation-sheet')).toBeNull();
    const count = saved().length;
    await press('z', { ctrlKey: true });
    expect(saved()).toHaveLength(count);
  });

  it('adds one undo entry for a provider reset', async () => {
    liveBridge(bootstrap(), {
      reset_provider_customization: () => Promise.resolve(settingsState({ ...baseSettings, theme: 'light' }, 9)),
    });
    await mount();
    await act(() => page.shell.onOpenProvider('codex', false));
    await act(() => page.root.querySelector<HTMLButtonElement>('[aria-label="Reset Codex"]')!.click());
    await settle();
    await press('z', { ctrlKey: true });
    expect(saved().at(-1)!.providers).toEqual(baseSettings.providers);
    expect(saved().at(-1)!.theme).toBe('light');
  });
});
