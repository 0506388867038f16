import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogView } from '../dashboard/fixtures/states';
import type { JsonObject } from '../host/types';
import { NameSection } from './name-section';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const settings = (names: Record<string, string>): JsonObject => ({ providerNames: names, theme: 'dark' });

async function show(current: JsonObject, save = vi.fn()) {
  await act(() => render(<NameSection settings={current} providerId="claude" catalog={catalogView()} onSettingsChange={save} />, root));
  return save;
}
const field = () => root.querySelector<HTMLInputElement>('.provider-name-field')!;
async function edit(text: string, end: 'blur' | 'Enter' | 'Escape') {
  await act(() => field().focus());
  await act(() => {
    field().value = text;
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(() => {
    if (end === 'blur') field().blur();
    else field().dispatchEvent(new KeyboardEvent('keydown', { key: end, bubbles: true, cancelable: true }));
  });
}

describe('name section', () => {
  it('shows the stored name with the default as placeholder and label', async () => {
    await show(settings({ claude: 'Work' }));
    expect(field().value).toBe('Work');
    expect(field().placeholder).toBe('Claude');
    expect(field().getAttribute('aria-label')).toBe('Name for Claude');
    expect(field().maxLength).toBe(48);
  });

  it.each([
    ['Escape after typing', 'Other', 'Escape'],
    ['the same name padded', '  Work  ', 'blur'],
  ] as const)('saves nothing on %s', async (_name, text, end) => {
    const save = await show(settings({ claude: 'Work' }));
    await edit(text, end);
    expect(save).not.toHaveBeenCalled();
    expect(field().value).toBe('Work');
  });

  it('Enter commits a trimmed name and an emptied name removes the entry', async () => {
    const save = await show(settings({ claude: 'Work', codex: 'Play' }));
    await edit(' Home ', 'Enter');
    expect(save).toHaveBeenLastCalledWith({ providerNames: { claude: 'Home', codex: 'Play' }, theme: 'dark' });
    await edit('', 'blur');
    expect(save).toHaveBeenLastCalledWith({ providerNames: { codex: 'Play' }, theme: 'dark' });
  });

  it('follows outside changes while not focused and keeps typed text while focused', async () => {
    await show(settings({}));
    await show(settings({ claude: 'Outside' }));
    expect(field().value).toBe('Outside');
    await act(() => field().focus());
    await act(() => {
      field().value = 'Typing';
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await show(settings({ claude: 'Again' }));
    expect(field().value).toBe('Typing');
  });
});
