import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { placeSelectList, SelectMenu, type SelectOption } from './select-menu';

const rect = (top: number, height = 28, left = 180, width = 120) => ({
  top,
  bottom: top + height,
  left,
  right: left + width,
  width,
});

describe('placeSelectList', () => {
  const base = { windowWidth: 320, windowHeight: 600, listWidth: null, variant: 'field' as const };

  it('opens above with 60 px below and more room above', () => {
    // Five options: 24 x 5 + 12.
    const trigger = rect(600 - 8 - 60 - 28);
    const placed = placeSelectList({ ...base, trigger, expectedHeight: 132 });
    expect(placed.above).toBe(true);
    expect(placed.maxHeight).toBe(Math.floor(trigger.top - 13));
    expect(placed.top).toBe(trigger.top - 5 - 132);
    expect(placed.left).toBe(300 - 132);
  });

  it('opens below with 100 px below and less room above, 95 high', () => {
    const trigger = rect(40, 28);
    const placed = placeSelectList({ ...base, windowHeight: 40 + 28 + 100 + 8, trigger, expectedHeight: 132 });
    expect(placed.above).toBe(false);
    expect(placed.maxHeight).toBe(95);
    expect(placed.top).toBe(73);
  });

  it('aligns the title variant on the left edge and keeps the list inside the window', () => {
    const placed = placeSelectList({ ...base, trigger: rect(100, 20, 2, 90.6), expectedHeight: 60, variant: 'title' });
    expect(placed.left).toBe(8);
    expect(placed.triggerWidth).toBe(91);
    const wide = placeSelectList({ ...base, trigger: rect(100, 20, 250, 60), expectedHeight: 60, listWidth: 150, variant: 'title' });
    expect(wide.left).toBe(320 - 8 - 150);
    expect(placeSelectList({ ...base, trigger: rect(5, 20), windowHeight: 40, expectedHeight: 200 }).maxHeight).toBe(48);
  });
});

const options: SelectOption[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

let root: HTMLElement | null = null;
let chosen: string[];
async function mount(value: string) {
  chosen = [];
  root = document.createElement('div');
  document.body.appendChild(root);
  const host = root;
  await act(() =>
    render(<SelectMenu label="Theme" value={value} options={options} onChange={(v) => chosen.push(v)} />, host),
  );
  return host.querySelector<HTMLButtonElement>('.select-menu__trigger')!;
}
const key = (target: Element, name: string) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  });
const list = () => document.body.querySelector('.select-menu__list');
const focused = () => document.activeElement?.textContent;

afterEach(async () => {
  document.documentElement.removeAttribute('data-reduced-motion');
  const host = root;
  if (host) {
    await act(() => render(null, host));
    host.remove();
    root = null;
  }
});

describe('SelectMenu', () => {
  it('shows the current label and opens a portalled list on ArrowDown at the current option', async () => {
    document.documentElement.setAttribute('data-reduced-motion', '');
    const trigger = await mount('light');
    expect(trigger.textContent).toBe('Light');
    expect(trigger.getAttribute('role')).toBe('combobox');
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    await key(trigger, 'ArrowDown');
    expect(list()?.parentElement).toBe(document.body);
    expect(list()?.getAttribute('role')).toBe('listbox');
    expect(trigger.getAttribute('aria-controls')).toBe(list()?.id);
    expect(list()?.id).toMatch(/^select-menu-[0-9a-z]+$/);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(focused()).toBe('Light');
    expect(list()?.querySelector('.active')?.getAttribute('aria-selected')).toBe('true');
    expect(list()?.classList.contains('select-menu__list--pending')).toBe(false);
    await key(document.activeElement!, 'ArrowDown');
    expect(focused()).toBe('Dark');
    await key(document.activeElement!, 'ArrowDown');
    expect(focused()).toBe('System');
    await key(document.activeElement!, 'ArrowUp');
    expect(focused()).toBe('Dark');
    await key(document.activeElement!, 'Home');
    expect(focused()).toBe('System');
    await key(document.activeElement!, 'End');
    expect(focused()).toBe('Dark');
    await key(document.activeElement!, 'Escape');
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(trigger);
    expect(chosen).toEqual([]);
  });

  it('shows an unmatched value raw and focuses the first option', async () => {
    document.documentElement.setAttribute('data-reduced-motion', '');
    const trigger = await mount('sepia');
    expect(trigger.textContent).toBe('sepia');
    await key(trigger, 'ArrowDown');
    expect(focused()).toBe('System');
    await key(trigger, 'Escape');
  });

  it('opens at the first and last options, chooses only a new value', async () => {
    document.documentElement.setAttribute('data-reduced-motion', '');
    const trigger = await mount('light');
    await key(trigger, 'ArrowUp');
    expect(focused()).toBe('Dark');
    await act(() => (document.activeElement as HTMLElement).click());
    expect(chosen).toEqual(['dark']);
    expect(list()).toBeNull();
    await key(trigger, 'Enter');
    expect(focused()).toBe('System');
    await act(() => list()!.querySelector<HTMLElement>('.active')!.click());
    expect(chosen).toEqual(['dark']);
    expect(list()).toBeNull();
  });

  it('closes on a press outside, after its fade', async () => {
    const trigger = await mount('light');
    await act(() => trigger.click());
    expect(list()).not.toBeNull();
    await act(() => {
      document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(list()?.classList.contains('select-menu__list--closing')).toBe(true);
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(list()).toBeNull();
  });
});
