import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PhoneSyncStatus } from '../host/types';
import { DEFAULT_PHONE_SYNC_URL, PhoneConnect, type PhoneCommands } from './phone-connect';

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
const status = (extra: Partial<PhoneSyncStatus> = {}): PhoneSyncStatus => ({
  serverUrl: '',
  connected: false,
  lastError: null,
  ...extra,
});

async function show(commands: PhoneCommands) {
  await act(() => render(<PhoneConnect commands={commands} />, root));
  await settle();
}
const input = (label: string) =>
  [...root.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))?.querySelector('input') as HTMLInputElement;
async function type(field: HTMLInputElement, text: string) {
  await act(() => {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const button = () => root.querySelector('.phone-connect button') as HTMLButtonElement;

describe('phone connect screen', () => {
  it('fills an empty stored server URL with the default and shows the stored error', async () => {
    await show({
      status: () => Promise.resolve(status({ lastError: 'Disconnected — pair again' })),
      pair: vi.fn(),
      disconnect: vi.fn(),
    });
    expect(DEFAULT_PHONE_SYNC_URL).toMatch(/^https:\/\//);
    expect(input('Server URL').value).toBe(DEFAULT_PHONE_SYNC_URL);
    expect(input('Server URL').placeholder).toBe(DEFAULT_PHONE_SYNC_URL);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Disconnected — pair again');
  });

  it('enables Connect at six characters, shows the core refusal and keeps the fields', async () => {
    const pair = vi.fn(() => Promise.reject('Enter the 6-digit code from your phone.'));
    await show({ status: () => Promise.resolve(status({ serverUrl: 'https://sync.example' })), pair, disconnect: vi.fn() });
    await type(input('6-digit pairing code'), '12345');
    expect(button().disabled).toBe(true);
    await type(input('6-digit pairing code'), 'abcdef');
    expect(button().disabled).toBe(false);
    await act(async () => button().click());
    await settle();
    expect(pair).toHaveBeenCalledWith('https://sync.example', 'abcdef');
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Enter the 6-digit code from your phone.');
    expect(input('6-digit pairing code').value).toBe('abcdef');
  });

  it('empties the code after pairing, shows Connected and disconnects back to the form', async () => {
    const pair = vi.fn(() => Promise.resolve(status({ serverUrl: 'https://sync.example', connected: true })));
    const disconnect = vi.fn(() => Promise.resolve(status({ serverUrl: 'https://sync.example' })));
    await show({ status: () => Promise.resolve(status()), pair, disconnect });
    await type(input('6-digit pairing code'), '123456');
    await act(async () => button().click());
    await settle();
    expect(root.querySelector('.phone-connect__connected strong')?.textContent).toBe('Connected ✓');
    expect(root.querySelector('.phone-connect__connected p')?.textContent).toBe(
      `Open ${new URL(DEFAULT_PHONE_SYNC_URL).host} on your phone.`,
    );
    await act(async () => button().click());
    await settle();
    expect(disconnect).toHaveBeenCalled();
    expect(input('6-digit pairing code').value).toBe('');
    expect(input('Server URL').value).toBe(DEFAULT_PHONE_SYNC_URL);
  });
});
