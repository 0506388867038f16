// The phone connect screen: pairs with a phone through a phone-sync server and shows whether it
// is paired.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as client from '../host/client';
import { failureMessage } from '../host/failure';
import type { PhoneSyncStatus } from '../host/types';
import './phone-connect.css';

// Written in by the page build from resources/phone-sync-url.txt, the core's default as well.
declare const __PHONE_SYNC_URL__: string;
export const DEFAULT_PHONE_SYNC_URL: string = __PHONE_SYNC_URL__;

export interface PhoneCommands {
  status: () => Promise<PhoneSyncStatus>;
  pair: (serverUrl: string, code: string) => Promise<PhoneSyncStatus>;
  disconnect: () => Promise<PhoneSyncStatus>;
}

const clientCommands: PhoneCommands = {
  status: client.getPhoneSyncStatus,
  pair: client.pairPhone,
  disconnect: client.disconnectPhone,
};


function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function PhoneConnect({ commands = clientCommands }: { commands?: PhoneCommands }) {
  const [status, setStatus] = useState<PhoneSyncStatus>({
    serverUrl: DEFAULT_PHONE_SYNC_URL,
    connected: false,
    lastError: null,
  });
  const [server, setServer] = useState(DEFAULT_PHONE_SYNC_URL);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    commands.status().then(
      (answer) => {
        if (!live.current) return;
        setStatus(answer);
        setServer(answer.serverUrl || DEFAULT_PHONE_SYNC_URL);
        setError(answer.lastError ?? null);
      },
      (failure) => live.current && setError(failureMessage(failure)),
    );
    return () => {
      live.current = false;
    };
  }, []);

  const run = async (call: () => Promise<PhoneSyncStatus>, onSuccess: () => void = () => undefined) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await call();
      if (!live.current) return;
      setStatus(answer);
      onSuccess();
    } catch (failure) {
      if (live.current) setError(failureMessage(failure));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <section class="phone-connect" aria-labelledby="phone-connect-title">
      <h2 id="phone-connect-title">Connect to my phone</h2>
      <p class="phone-connect__hint">
        Only your usage percentages, plan names, and reset times are sent. Your AI logins never leave this computer.
      </p>
      {status.connected ? (
        <>
          <div class="phone-connect__connected">
            <strong>Connected ✓</strong>
            <p>
              Open <strong>{hostOf(DEFAULT_PHONE_SYNC_URL)}</strong> on your phone.
            </p>
          </div>
          <button
            type="button"
            class="phone-connect__danger"
            disabled={busy}
            onClick={() => void run(() => commands.disconnect())}
          >
            {busy ? 'Disconnecting…' : 'Disconnect'}
          </button>
        </>
      ) : (
        <form
          class="phone-connect__form"
          onSubmit={(event) => {
            event.preventDefault();
          }}
        >
          {error !== null && (
            <div class="phone-connect__error" role="alert">
              {error}
            </div>
          )}
          <label>
            <span>Server URL</span>
            <input
              type="url"
              value={server}
              placeholder={DEFAULT_PHONE_SYNC_URL}
              onInput={(event) => setServer((event.target as HTMLInputElement).value)}
            />
          </label>
          <label>
            <span>6-digit pairing code</span>
            <input
              type="text"
              maxLength={6}
              value={code}
              placeholder="123456"
              autocomplete="off"
              onInput={(event) => setCode((event.target as HTMLInputElement).value)}
            />
          </label>
          <button
            type="button"
            class="phone-connect__primary"
            disabled={busy || code.trim().length !== 6}
            onClick={() => void run(() => commands.pair(server, code), () => setCode(''))}
          >
            {busy ? 'Connecting…' : 'Connect'}
          </button>
        </form>
      )}
    </section>
  );
}
