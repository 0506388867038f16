// A modal confirmation over the whole panel, for the resets. Keys stay inside it; the focus goes
// to "Cancel" on opening and back to where it was on closing.
import { useEffect, useRef } from 'preact/hooks';
import { SymbolIcon } from '../core/icons';

export interface ConfirmationSheetProps {
  title: string;
  message: string;
  confirmLabel: string;
  pending: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

let nextId = 0;

export function ConfirmationSheet({ title, message, confirmLabel, pending, onConfirm, onCancel }: ConfirmationSheetProps) {
  const id = useRef(`confirmation-${++nextId}`);
  const cancel = useRef<HTMLButtonElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancel.current?.focus();
    return () => previous?.focus();
  }, []);

  const onKey = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      if (!pending) onCancel();
    } else if (event.key === 'Tab') {
      const buttons = [...(sheet.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? [])];
      if (buttons.length === 0) return;
      event.preventDefault();
      const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
      buttons[(index + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length].focus();
    }
  };

  return (
    <div class="confirmation-backdrop" role="presentation" onPointerDown={(event) => event.stopPropagation()} onKeyDown={onKey}>
      <div
        class="confirmation-sheet"
        ref={sheet}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={`${id.current}-title`}
        aria-describedby={`${id.current}-message`}
      >
        <div class="confirmation-sheet__icon">
          <SymbolIcon name="warning" size={18} strokeWidth={1.9} />
        </div>
        <h1 id={`${id.current}-title`}>{title}</h1>
        <p id={`${id.current}-message`}>{message}</p>
        <div class="confirmation-sheet__buttons">
          <button type="button" ref={cancel} disabled={pending} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="confirmation-sheet__confirm" disabled={pending} onClick={onConfirm}>
            {pending ? 'Resetting…' : confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
