// The custom-name rule and the rename sheet the app shell opens from a card's "Rename…" entry.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JsonObject } from '../host/types';

export const CUSTOM_NAME_MAX = 48;

function storedName(settings: JsonObject, providerId: string): string {
  const names = settings.providerNames;
  const name = names && typeof names === 'object' ? (names as Record<string, unknown>)[providerId] : undefined;
  return typeof name === 'string' ? name.trim() : '';
}

// The settings with the provider's new custom name, or null when the name is unchanged.
export function withCustomName(settings: JsonObject, providerId: string, typed: string): JsonObject | null {
  const name = typed.trim();
  if (name === storedName(settings, providerId)) return null;
  const current = settings.providerNames;
  const names: Record<string, unknown> = current && typeof current === 'object' ? { ...(current as JsonObject) } : {};
  if (name === '') delete names[providerId];
  else names[providerId] = name;
  return { ...settings, providerNames: names };
}

export function customName(settings: JsonObject, providerId: string): string {
  return storedName(settings, providerId);
}

export interface RenameSheetProps {
  initial: string;
  onRename: (name: string) => void;
  onCancel: () => void;
}

const FOCUSABLE = 'input:not([disabled]), button:not([disabled])';

export function RenameSheet({ initial, onRename, onCancel }: RenameSheetProps) {
  const [text, setText] = useState(initial);
  const field = useRef<HTMLInputElement>(null);
  const sheet = useRef<HTMLFormElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const onKey = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
    } else if (event.key === 'Tab') {
      const items = [...(sheet.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])];
      if (items.length === 0) return;
      event.preventDefault();
      const index = items.indexOf(document.activeElement as HTMLElement);
      const next = (index + (event.shiftKey ? -1 : 1) + items.length) % items.length;
      items[next].focus();
    }
  };

  return (
    <div
      class="confirmation-backdrop rename-backdrop"
      role="presentation"
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={onKey}
    >
      <form
        class="confirmation-sheet rename-sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby="rename-sheet-title"
        aria-describedby="rename-sheet-message"
        ref={sheet}
        onSubmit={(event) => {
          event.preventDefault();
          onRename(text);
        }}
      >
        <h1 id="rename-sheet-title">Rename Card</h1>
        <input
          ref={field}
          class="rename-sheet__field"
          type="text"
          value={text}
          maxLength={CUSTOM_NAME_MAX}
          placeholder="Name"
          aria-label="Name"
          onInput={(event) => setText((event.currentTarget as HTMLInputElement).value)}
        />
        <p id="rename-sheet-message">Leave the name empty to go back to the default.</p>
        <div class="confirmation-sheet__buttons">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" class="rename-sheet__confirm">
            Rename
          </button>
        </div>
      </form>
    </div>
  );
}
