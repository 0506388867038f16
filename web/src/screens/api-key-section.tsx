// A provider's API key on its detail screen: where the key comes from, and an editor to save,
// override or remove one. The core never hands the key back; the typed key lives only in the
// field until a save answers.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ProviderMark, SymbolIcon } from '../core/icons';
import * as client from '../host/client';
import { failureMessage } from '../host/failure';
import type { ApiKeyChange, ApiKeyState } from '../host/types';
import './api-key-section.css';

export const STORE_UNAVAILABLE = 'The system credential store is unavailable.';
export const SAVE_FAILED = 'The API key could not be saved.';
export const REMOVE_FAILED = 'The saved API key could not be removed.';

export interface ApiKeyCommands {
  state: (providerId: string) => Promise<ApiKeyState | null>;
  save: (providerId: string, apiKey: string) => Promise<ApiKeyChange>;
  remove: (providerId: string) => Promise<ApiKeyChange>;
}

const clientCommands: ApiKeyCommands = {
  state: client.getProviderApiKeyState,
  save: client.saveProviderApiKey,
  remove: client.deleteProviderApiKey,
};

const SOURCE_LABELS: Record<string, string> = {
  fromEnvironment: 'From Your Environment',
  fromConfig: 'From Config File',
  saved: 'Saved securely',
  overrideActive: 'Custom Key',
};

export function sourceLabel(status: string): string {
  return SOURCE_LABELS[status] ?? '';
}

interface Editor {
  override: boolean;
  input: string;
  reveal: boolean;
  confirmRemove: boolean;
  error: string | null;
  notice: string | null;
}

const freshEditor = (): Editor => ({ override: false, input: '', reveal: false, confirmRemove: false, error: null, notice: null });

export interface ApiKeySectionProps {
  providerId: string;
  displayName: string;
  commands?: ApiKeyCommands;
}

export function ApiKeySection({ providerId, displayName, commands = clientCommands }: ApiKeySectionProps) {
  const [state, setState] = useState<ApiKeyState | null>(null);
  const [shown, setShown] = useState(false);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [availabilityError, setAvailabilityError] = useState<string | null>(null);
  const [editor, setEditor] = useState<Editor>(freshEditor);
  const [focusSummary, setFocusSummary] = useState(false);
  const summaryButton = useRef<HTMLButtonElement>(null);
  const removeButton = useRef<HTMLButtonElement>(null);
  const confirmCancel = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    commands.state(providerId).then(
      (answer) => {
        if (!alive.current) return;
        setState(answer);
        setShown(answer !== null);
      },
      (failure) => {
        if (!alive.current) return;
        setAvailabilityError(failureMessage(failure, STORE_UNAVAILABLE));
        setShown(true);
      },
    );
    return () => {
      alive.current = false;
    };
  }, [providerId]);

  useEffect(() => {
    if (focusSummary) {
      summaryButton.current?.focus();
      setFocusSummary(false);
    }
  }, [focusSummary]);

  useEffect(() => {
    if (editor.confirmRemove) confirmCancel.current?.focus();
  }, [editor.confirmRemove]);

  if (!shown) return null;

  const status = state?.status ?? 'notSet';
  const inputMode = status === 'notSet' || editor.override;
  const removable = status === 'saved' || status === 'overrideActive';
  const update = (change: Partial<Editor>) => setEditor((current) => ({ ...current, ...change }));

  const apply = (answer: ApiKeyChange) => {
    setState({ providerId: answer.providerId, status: answer.status });
    setAvailabilityError(null);
    setEditor({ ...freshEditor(), notice: answer.warning ?? null });
    setFocusSummary(true);
  };

  const run = (action: () => Promise<ApiKeyChange>, fallback: string) => {
    setBusy(true);
    update({ error: null, notice: null });
    action()
      .then(
        (answer) => alive.current && apply(answer),
        (failure) => alive.current && update({ error: failureMessage(failure, fallback) }),
      )
      .finally(() => alive.current && setBusy(false));
  };

  const save = () => {
    const key = editor.input.trim();
    if (key === '' || busy) return;
    run(() => commands.save(providerId, key), SAVE_FAILED);
  };

  const closeConfirm = () => {
    update({ confirmRemove: false });
    setTimeout(() => removeButton.current?.focus(), 0);
  };

  const confirmKeys = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || busy) return;
    event.preventDefault();
    event.stopPropagation();
    closeConfirm();
  };

  const editorView = inputMode ? (
    <>
      <div class="api-key-input-row">
        <input
          class="api-key-input"
          type={editor.reveal ? 'text' : 'password'}
          placeholder="Paste API key"
          autocomplete="off"
          spellcheck={false}
          aria-label={`${displayName} API key`}
          disabled={busy}
          value={editor.input}
          onInput={(event) => update({ input: (event.currentTarget as HTMLInputElement).value })}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              save();
            }
          }}
        />
        <button
          type="button"
          class="api-key-reveal"
          aria-label={editor.reveal ? 'Hide API key' : 'Show API key'}
          onClick={() => update({ reveal: !editor.reveal })}
        >
          <SymbolIcon name={editor.reveal ? 'eye-off' : 'eye'} size={15} />
        </button>
      </div>
      <div class="api-key-actions">
        {editor.override ? (
          <button type="button" disabled={busy} onClick={() => setEditor(freshEditor())}>
            Cancel
          </button>
        ) : null}
        <button type="button" class="api-key-save" disabled={busy || editor.input.trim() === ''} onClick={save}>
          {busy ? 'Saving…' : 'Save'}
        </button>
      </div>
    </>
  ) : (
    <>
      <div class="api-key-readonly">
        {removable ? (
          <button
            type="button"
            class="api-key-remove"
            ref={removeButton}
            aria-label="Remove saved API key"
            title="Remove saved API key"
            aria-controls={`api-key-remove-${providerId}`}
            aria-expanded={editor.confirmRemove ? 'true' : 'false'}
            disabled={busy || editor.confirmRemove}
            onClick={() => update({ confirmRemove: true, error: null })}
          >
            <SymbolIcon name="clear-filled" size={16} strokeWidth={1.8} />
          </button>
        ) : null}
        <input
          class="api-key-source-field"
          type="text"
          disabled
          aria-label={`${displayName} API key source`}
          value={sourceLabel(status)}
        />
      </div>
      {editor.confirmRemove ? (
        <div class="api-key-confirm" role="group" id={`api-key-remove-${providerId}`} aria-labelledby={`api-key-remove-title-${providerId}`}>
          <b id={`api-key-remove-title-${providerId}`}>Remove saved API key?</b>
          <p>The saved key will be removed from secure storage. This can't be undone.</p>
          <div class="api-key-actions">
            <button type="button" ref={confirmCancel} disabled={busy} onClick={closeConfirm} onKeyDown={confirmKeys}>
              Cancel
            </button>
            <button
              type="button"
              class="api-key-destructive"
              disabled={busy}
              onClick={() => run(() => commands.remove(providerId), REMOVE_FAILED)}
              onKeyDown={confirmKeys}
            >
              {busy ? 'Removing…' : 'Remove key'}
            </button>
          </div>
        </div>
      ) : null}
      {status === 'fromEnvironment' || status === 'fromConfig' ? (
        <label class="api-key-override">
          <input
            type="checkbox"
            checked={editor.override}
            disabled={busy}
            onChange={(event) => update({ override: (event.currentTarget as HTMLInputElement).checked })}
          />
          Override With a Custom Key
        </label>
      ) : null}
    </>
  );

  return (
    <section class="api-key-section" aria-label={`${displayName} API Key`}>
      <h2>API Key</h2>
      <div class="api-key-card">
        <div class="api-key-summary">
          <ProviderMark providerId={providerId} size={18} />
          <span class="api-key-summary__name">{displayName}</span>
          <span class={status === 'notSet' ? 'api-key-dot missing' : 'api-key-dot'} />
          <button
            type="button"
            class="api-key-toggle"
            ref={summaryButton}
            onClick={() => {
              if (!open) setEditor(freshEditor());
              setOpen(!open);
            }}
          >
            {open ? 'Done' : status === 'notSet' ? 'Add' : 'Edit'}
          </button>
        </div>
        {availabilityError ? (
          <p class="api-key-error" role="alert">
            {availabilityError}
          </p>
        ) : null}
        {open ? (
          <div class="api-key-editor" key={`${status}:${inputMode}`}>
            {editorView}
            {editor.error ? (
              <p class="api-key-error" role="alert">
                {editor.error}
              </p>
            ) : null}
            {editor.notice ? (
              <p class="api-key-notice" role="status">
                {editor.notice}
              </p>
            ) : null}
          </div>
        ) : null}
      </div>
    </section>
  );
}
