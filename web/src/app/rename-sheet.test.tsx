import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { RenameSheet, withCustomName } from './rename-sheet';

describe('custom name rule', () => {
  const settings = { theme: 'dark', providerNames: { codex: 'Work', claude: 'Home' } };

  it('saves only a changed, trimmed name and removes an emptied one', () => {
    expect(withCustomName(settings, 'codex', '  Work ')).toBeNull();
    expect(withCustomName({ theme: 'dark' }, 'codex', '   ')).toBeNull();
    expect(withCustomName(settings, 'codex', ' Team ')).toEqual({
      theme: 'dark',
      providerNames: { codex: 'Team', claude: 'Home' },
    });
    expect(withCustomName(settings, 'codex', '')).toEqual({ theme: 'dark', providerNames: { claude: 'Home' } });
    expect(settings.providerNames.codex).toBe('Work');
  });
});

describe('RenameSheet', () => {
  it('keeps its keys to itself, cancels on Escape and submits the typed text', async () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const seen: string[] = [];
    let pageKeys = 0;
    const onPage = () => pageKeys++;
    document.addEventListener('keydown', onPage);
    await act(() =>
      render(<RenameSheet initial="Work" onRename={(name) => seen.push(`rename ${name}`)} onCancel={() => seen.push('cancel')} />, root),
    );
    const field = root.querySelector<HTMLInputElement>('input')!;
    expect(document.activeElement).toBe(field);
    expect(field.maxLength).toBe(48);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(seen).toEqual(['cancel']);
    expect(pageKeys).toBe(0);
    field.value = 'Team';
    await act(() => {
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => root.querySelector<HTMLButtonElement>('.rename-sheet__confirm')!.click());
    expect(seen).toEqual(['cancel', 'rename Team']);
    document.removeEventListener('keydown', onPage);
    render(null, root);
    root.remove();
  });
});
