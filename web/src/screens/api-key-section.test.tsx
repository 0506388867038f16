import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiKeyChange, ApiKeyState } from '../host/types';
import { ApiKeySection, REMOVE_FAILED, SAVE_FAILED, STORE_UNAVAILABLE, type ApiKeyCommands } from './api-key-section';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const KEY = 'sk-test-0123456789';

// The core's status rule: outside sources become an override, the rest become saved.
function core(initial: string, outside = initial): ApiKeyCommands & { status: string } {
  const commands = {
    status: initial,
    state: vi.fn(() => Promise.resolve<ApiKeyState | null>({ providerId: 'zai', status: commands.status })),
    save: vi.fn((_id: string, _key: string) => {
      commands.status = ['fromEnvironment', 'fromConfig', 'overrideActive'].includes(commands.status) ? 'overrideActive' : 'saved';
      return Promise.resolve<ApiKeyChange>({ providerId: 'zai', status: commands.status });
    }),
    remove: vi.fn(() => {
      commands.status = outside === 'saved' || outside === 'overrideActive' ? 'notSet' : outside;
      return Promise.resolve<ApiKeyChange>({ providerId: 'zai', status: commands.status });
    }),
  };
  return commands;
}

async function show(commands: ApiKeyCommands) {
  await act(() => render(<ApiKeySection providerId="zai" displayName="Z.ai" commands={commands} />, root));
  await settle();
}
const buttonNamed = (text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === text || b.getAttribute('aria-label') === text) as HTMLButtonElement;
const keyField = () => root.querySelector<HTMLInputElement>('[aria-label="Z.ai API key"]')!;
const source = () => root.querySelector<HTMLInputElement>('[aria-label="Z.ai API key source"]')?.value;
async function click(button: HTMLElement) {
  await act(() => button.click());
  await settle();
}
async function type(text: string) {
  await act(() => {
    keyField().value = text;
    keyField().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('API key section', () => {
  it('shows nothing for a provider that takes no API key', async () => {
    await show({ state: () => Promise.resolve(null), save: vi.fn(), remove: vi.fn() });
    expect(root.querySelector('.api-key-section')).toBeNull();
  });

  it('environment key, override, Custom Key, removal, back to From Your Environment', async () => {
    const commands = core('fromEnvironment');
    await show(commands);
    expect(root.querySelector('.api-key-section')?.getAttribute('aria-label')).toBe('Z.ai API Key');
    expect(root.querySelector('.api-key-dot')?.classList.contains('missing')).toBe(false);
    await click(buttonNamed('Edit'));
    expect(source()).toBe('From Your Environment');
    expect(buttonNamed('Remove saved API key')).toBeUndefined();
    const override = root.querySelector<HTMLInputElement>('.api-key-override input')!;
    await click(override);
    expect(keyField().type).toBe('password');
    expect(keyField().getAttribute('autocomplete')).toBe('off');
    await type(`  ${KEY}  `);
    await click(buttonNamed('Save'));
    expect(commands.save).toHaveBeenCalledWith('zai', KEY);
    expect(source()).toBe('Custom Key');
    expect(document.activeElement).toBe(buttonNamed('Done'));
    expect(root.innerHTML).not.toContain(KEY);
    await click(buttonNamed('Remove saved API key'));
    const confirm = root.querySelector('.api-key-confirm[role="group"]')!;
    expect(confirm.querySelector('b')?.textContent).toBe('Remove saved API key?');
    expect(document.activeElement?.textContent).toBe('Cancel');
    await click(buttonNamed('Remove key'));
    expect(commands.remove).toHaveBeenCalledWith('zai');
    expect(source()).toBe('From Your Environment');
    expect(root.querySelector('.api-key-confirm')).toBeNull();
  });

  it('a blank key cannot be saved and a refusal keeps the typed key', async () => {
    const commands = core('notSet');
    commands.save = vi.fn(() => Promise.reject('That provider does not accept an API key.'));
    await show(commands);
    expect(root.querySelector('.api-key-dot')?.classList.contains('missing')).toBe(true);
    await click(buttonNamed('Add'));
    await type('   ');
    expect(buttonNamed('Save').disabled).toBe(true);
    await type(KEY);
    await click(buttonNamed('Show API key'));
    expect(keyField().type).toBe('text');
    await click(buttonNamed('Save'));
    expect(root.querySelector('.api-key-error[role="alert"]')?.textContent).toBe('That provider does not accept an API key.');
    expect(keyField().value).toBe(KEY);
    expect(root.querySelector('.api-key-error')?.textContent).not.toContain(KEY);
  });

  it.each([
    ['an object without a message', {}, SAVE_FAILED],
    ['an error object', new Error('Unknown provider.'), 'Unknown provider.'],
  ])('a failed save with %s shows %s', async (_name, failure, text) => {
    const commands = core('notSet');
    commands.save = vi.fn(() => Promise.reject(failure));
    await show(commands);
    await click(buttonNamed('Add'));
    await type(KEY);
    await click(buttonNamed('Save'));
    expect(root.querySelector('.api-key-error')?.textContent).toBe(text);
  });

  it('an unreadable status shows the availability error beside a working editor, cleared by a save', async () => {
    const commands = core('notSet');
    commands.state = vi.fn(() => Promise.reject(undefined));
    commands.save = vi.fn(() =>
      Promise.resolve({
        providerId: 'zai',
        status: 'saved',
        warning: 'The API key was saved securely, but Tallyfern could not finish updating provider status. Restart Tallyfern or try again.',
      }),
    );
    await show(commands);
    expect(root.querySelector('.api-key-section [role="alert"]')?.textContent).toBe(STORE_UNAVAILABLE);
    await click(buttonNamed('Add'));
    await type(KEY);
    await click(buttonNamed('Save'));
    expect(source()).toBe('Saved securely');
    expect(root.textContent).not.toContain(STORE_UNAVAILABLE);
    expect(root.querySelector('.api-key-notice[role="status"]')?.textContent).toMatch(/^The API key was saved securely, but/);
  });

  it('Escape on the removal confirmation closes it; a failed removal shows its text', async () => {
    const commands = core('saved');
    commands.remove = vi.fn(() => Promise.reject(null));
    await show(commands);
    await click(buttonNamed('Edit'));
    await click(buttonNamed('Remove saved API key'));
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    await act(() => void document.activeElement!.dispatchEvent(escape));
    await settle();
    expect(escape.defaultPrevented).toBe(true);
    expect(root.querySelector('.api-key-confirm')).toBeNull();
    expect(document.activeElement).toBe(buttonNamed('Remove saved API key'));
    await click(buttonNamed('Remove saved API key'));
    await click(buttonNamed('Remove key'));
    expect(root.querySelector('.api-key-error')?.textContent).toBe(REMOVE_FAILED);
    expect(source()).toBe('Saved securely');
  });
});
