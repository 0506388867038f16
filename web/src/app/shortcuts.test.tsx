import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { baseSettings, liveBridge, mount, names, press, saved, settle, shellPage, title } from './fixtures/shell';

const page = shellPage();

describe('shortcuts', () => {
  it('goes to settings and back with Ctrl+comma, from customize through settings', async () => {
    liveBridge();
    await mount();
    await press(',', { ctrlKey: true });
    expect(title()).toBe('Settings');
    await press(',', { metaKey: true });
    expect(title()).toBe('dashboard');
    await press('Enter');
    expect(title()).toBe('Customize');
    await press(',', { ctrlKey: true });
    expect(title()).toBe('Settings');
    await press(',', { ctrlKey: true });
    expect(title()).toBe('dashboard');
  });

  it('leaves Enter on a button to the button', async () => {
    liveBridge();
    await mount();
    const button = page.root.querySelector<HTMLButtonElement>('.footer__identity')!;
    const event = await press('Enter', {}, button);
    expect(event.defaultPrevented).toBe(false);
    expect(title()).toBe('dashboard');
  });

  it('leaves Ctrl+Z and Ctrl+Q in a text field alone', async () => {
    liveBridge();
    await mount();
    await act(() => page.shell.onCustomizationChange({ ...baseSettings, providers: [] }));
    await settle();
    const field = document.createElement('input');
    page.root.querySelector('.content')!.appendChild(field);
    expect((await press('z', { ctrlKey: true }, field)).defaultPrevented).toBe(false);
    expect((await press('Q', { ctrlKey: true }, field)).defaultPrevented).toBe(false);
    expect(names()).not.toContain('quit_app');
    expect(saved()).toHaveLength(1);
    await press('q', { ctrlKey: true });
    expect(names()).toContain('quit_app');
  });
});
