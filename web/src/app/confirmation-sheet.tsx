// A modal confirmation over the whole panel, for the resets.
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
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div class="confirmation-backdrop" role="presentation">
      <div
        class="confirmation-sheet"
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
