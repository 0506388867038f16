// The About card: a modal over the panel that keeps the focus on its close button and closes on
// Escape or a press on the backdrop.
import { useEffect, useRef } from 'preact/hooks';
import { ProgramMark, SymbolIcon } from '../core/icons';
import { PRODUCT, VERSION } from './shell-texts';

export function AboutCard({ onClose }: { onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <div
      class="about-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose();
        } else if (event.key === 'Tab') {
          event.preventDefault();
          close.current?.focus();
        }
      }}
    >
      <div class="about-card" role="dialog" aria-modal="true" aria-label="About Gaugeway">
        <button type="button" class="about-card__close" aria-label="Close About" ref={close} onClick={onClose}>
          <SymbolIcon name="close" size={14} />
        </button>
        <ProgramMark size={44} />
        <h2 class="about-card__title">{PRODUCT}</h2>
        <p class="about-card__version">Version {VERSION}</p>
        <p class="about-card__note">Your AI logins never leave this computer.</p>
      </div>
    </div>
  );
}
