import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { bootstrap, liveBridge, mount, names, press, settle, shellPage, title } from './fixtures/shell';

const page = shellPage();

describe('navigation', () => {
  it('opens a screen asked for while the bootstrap is pending without a stuck slide', async () => {
    let answer: (state: unknown) => void = () => undefined;
    const pending = new Promise((resolve) => (answer = resolve));
    liveBridge(bootstrap(), { get_bootstrap_state: () => pending });
    await mount();
    await act(() => page.handlers.get('open-screen')?.('settings'));
    await act(() => answer(bootstrap()));
    await settle();
    expect(title()).toBe('Settings');
    expect(page.root.querySelector('.screen-page--leaving')).toBeNull();
  });

  it('walks Escape back through the screens and dismisses from the dashboard', async () => {
    liveBridge();
    await mount();
    await act(() => page.shell.onOpenProvider('codex', true));
    await settle();
    expect(title()).toBe('Codex');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Back');
    await press('Escape');
    expect(title()).toBe('Customize');
    await press('Escape');
    expect(title()).toBe('dashboard');
    expect(names()).not.toContain('dismiss_main_window');
    await press('Escape');
    expect(names()).toContain('dismiss_main_window');
  });

  it('closes only the About card on Escape, and open-screen draws behind it', async () => {
    liveBridge();
    await mount();
    await act(() => page.root.querySelector<HTMLButtonElement>('[aria-label="About Gaugeway"]')!.click());
    expect(page.root.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('About Gaugeway');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Close About');
    await act(() => page.handlers.get('open-screen')?.('customize'));
    expect(title()).toBe('Customize');
    expect(page.root.querySelector('[role="dialog"]')).not.toBeNull();
    await press('Escape');
    expect(page.root.querySelector('[role="dialog"]')).toBeNull();
    expect(title()).toBe('Customize');
  });
});
