// The program mark: the packaged tray-mark image, scaled to fit its box.
import markUrl from '../../../resources/icons/tallyfern-mark.png';

export function ProgramMark({ size = 18, decorative = true }: { size?: number; decorative?: boolean }) {
  return (
    <img
      class="program-mark"
      src={markUrl}
      width={size}
      height={size}
      draggable={false}
      alt={decorative ? '' : 'Tallyfern'}
      aria-hidden={decorative ? 'true' : undefined}
      style={{ objectFit: 'contain' }}
    />
  );
}
