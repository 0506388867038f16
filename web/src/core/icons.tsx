// The page's pictures: the line icons by name, the providers' marks and the program mark. All are
// decorative; the controls that hold them carry their own accessible names.
import type { JSX } from 'preact';
import markUrl from '../../../resources/icons/tallyfern-mark.png';

type Drawing = () => JSX.Element;

const chevronLeft: Drawing = () => <path d="M15 5l-7 7 7 7" />;
const star = 'M12 3.2l2.7 5.5 6 .9-4.35 4.25 1.03 6-5.38-2.83-5.38 2.83 1.03-6L3.3 9.6l6-.9z';
const pinHead = 'M9 3.5h6l-.9 6 3.4 3.2v1.3h-11v-1.3l3.4-3.2z';
const eye = 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z';

const SYMBOLS: Record<string, Drawing> = {
  back: chevronLeft,
  'chevron-left': chevronLeft,
  'chevron-right': () => <path d="M9 5l7 7-7 7" />,
  'chevron-down': () => <path d="M5 9l7 7 7-7" />,
  'chevron-up': () => <path d="M5 15l7-7 7 7" />,
  reset: () => (
    <>
      <path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3" />
      <path d="M4.5 3.5v4h4" />
    </>
  ),
  refresh: () => (
    <>
      <path d="M19.5 9A8 8 0 0 0 5 7.5" />
      <path d="M20 4v5h-5" />
      <path d="M4.5 15A8 8 0 0 0 19 16.5" />
      <path d="M4 20v-5h5" />
    </>
  ),
  sliders: () => (
    <>
      <path d="M3.5 8h17M3.5 16h17" />
      <circle cx="9" cy="8" r="3" fill="var(--tray, #fff)" />
      <circle cx="15" cy="16" r="2" fill="var(--tray, #fff)" />
    </>
  ),
  gear: () => (
    <>
      <path d="M10.3 3h3.4l.5 2.5 1.8.8 2.1-1.4 2.4 2.4-1.4 2.1.8 1.8 2.5.5v3.4l-2.5.5-.8 1.8 1.4 2.1-2.4 2.4-2.1-1.4-1.8.8-.5 2.5h-3.4l-.5-2.5-1.8-.8-2.1 1.4-2.4-2.4 1.4-2.1-.8-1.8L3 13.7v-3.4l2.5-.5.8-1.8-1.4-2.1 2.4-2.4 2.1 1.4 1.8-.8z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  share: () => (
    <>
      <path d="M12 3v12M7.5 7.5L12 3l4.5 4.5" />
      <path d="M8 11H5.5v9.5h13V11H16" />
    </>
  ),
  'external-link': () => (
    <>
      <path d="M13.5 4.5h6v6M19.5 4.5L11 13" />
      <path d="M10 5.5H4.5v14h14V14" />
    </>
  ),
  edit: () => (
    <>
      <path d="M15.5 4.5l4 4L8.5 19.5 4 20l.5-4.5z" />
      <path d="M13.5 6.5l4 4" />
    </>
  ),
  eye: () => (
    <>
      <path d={eye} />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  'eye-off': () => (
    <>
      <path d={eye} />
      <circle cx="12" cy="12" r="3" />
      <path d="M4 4l16 16" />
    </>
  ),
  lock: () => (
    <>
      <rect x="5" y="10.5" width="14" height="10" rx="2" />
      <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" />
    </>
  ),
  pin: () => (
    <>
      <path d={pinHead} />
      <path d="M12 14v6.5" />
    </>
  ),
  'pin-filled': () => (
    <>
      <path d={pinHead} fill="currentColor" />
      <path d="M12 14v6.5" />
    </>
  ),
  about: () => (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5.5" />
      <circle cx="12" cy="7.6" r="1.1" fill="currentColor" stroke="none" />
    </>
  ),
  power: () => (
    <>
      <path d="M7.2 6.5a8 8 0 1 0 9.6 0" />
      <path d="M12 3v9" />
    </>
  ),
  check: () => <path d="M5 12.5l4.5 4.5L19 7.5" />,
  'clear-filled': () => (
    <>
      <circle cx="12" cy="12" r="9" fill="currentColor" stroke="none" />
      <path d="M9 9l6 6M15 9l-6 6" stroke="var(--tray, #fff)" stroke-width={2} />
    </>
  ),
  close: () => <path d="M6 6l12 12M18 6L6 18" />,
  warning: () => (
    <>
      <path d="M12 3.5l9.5 16.5h-19z" />
      <path d="M12 10v4.5" />
      <circle cx="12" cy="17.4" r="1" fill="currentColor" stroke="none" />
    </>
  ),
  'flame-filled': () => (
    <path
      d="M12 2.5c.6 3.2 2.6 4.9 4.3 6.9 1.6 1.9 2.7 3.8 2.7 6.1a7 7 0 0 1-14 0c0-2.4 1.1-4.4 2.7-5.9.2 1.7 1 2.9 2.2 3.5-.4-3.9.6-7.5 2.1-10.6z"
      fill="currentColor"
      stroke="none"
    />
  ),
  'grip-lines': () => <path d="M7 8h10M7 12h10M7 16h10" />,
  'grip-dots': () => (
    <g fill="currentColor" stroke="none">
      <circle cx="9" cy="6.5" r="1.6" />
      <circle cx="15" cy="6.5" r="1.6" />
      <circle cx="9" cy="12" r="1.6" />
      <circle cx="15" cy="12" r="1.6" />
      <circle cx="9" cy="17.5" r="1.6" />
      <circle cx="15" cy="17.5" r="1.6" />
    </g>
  ),
  star: () => <path d={star} />,
  'star-filled': () => <path d={star} fill="currentColor" />,
};

export const SYMBOL_NAMES = Object.keys(SYMBOLS);

export interface SymbolIconProps {
  name: string;
  size?: number;
  strokeWidth?: number;
}

export function SymbolIcon({ name, size = 16, strokeWidth = 1.8 }: SymbolIconProps) {
  const drawing = Object.hasOwn(SYMBOLS, name) ? SYMBOLS[name] : null;
  return (
    <svg
      class="symbol-icon"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      stroke-width={name === 'clear-filled' ? 2 : strokeWidth}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawing ? drawing() : null}
    </svg>
  );
}

// The providers' marks, drawn with filled paths only. Every path of a source forms one path.
const PROVIDER_MARK_SOURCES: Record<string, string> = {
  antigravity:
    '<svg viewBox="0 0 100 100"><path d="M6 90 C18 88 25 72 31 52 C37 30 43 14 50 14 C57 14 63 30 69 52 C75 72 82 88 94 90 L94 94 L72 94 C64 82 59 56 50 56 C41 56 36 82 28 94 L6 94 Z"/></svg>',
  claude:
    '<svg viewBox="0 0 100 100"><path d="M50 4 L52.33 41.31 L69 17.09 L56.36 43.64 L88.11 28 L58.69 47.67 L85 50 L58.69 52.33 L90.7 73.5 L56.36 56.36 L70 84.64 L52.33 58.69 L50 86 L47.67 58.69 L27.5 88.97 L43.64 56.36 L16.23 69.5 L41.31 52.33 L7 50 L41.31 47.67 L20.56 33 L43.64 43.64 L29 13.63 L47.67 41.31 Z"/></svg>',
  codex:
    '<svg viewBox="0 0 100 100"><path d="M63 28 L62.56 32.4 L61.26 36.5 L59.19 40.02 L56.5 42.72 L53.36 44.42 L50 45 L46.64 44.42 L43.5 42.72 L40.81 40.02 L38.74 36.5 L37.44 32.4 L37 28 L37.44 23.6 L38.74 19.5 L40.81 15.98 L43.5 13.28 L46.64 11.58 L50 11 L53.36 11.58 L56.5 13.28 L59.19 15.98 L61.26 19.5 L62.56 23.6 Z M55.8 25.41 L55.2 23 L54.24 20.93 L53 19.34 L51.55 18.34 L50 18 L48.45 18.34 L47 19.34 L45.76 20.93 L44.8 23 L44.2 25.41 L44 28 L44.2 30.59 L44.8 33 L45.76 35.07 L47 36.66 L48.45 37.66 L50 38 L51.55 37.66 L53 36.66 L54.24 35.07 L55.2 33 L55.8 30.59 L56 28 Z M75.55 50.26 L71.52 52.07 L67.32 53 L63.24 52.97 L59.55 51.99 L56.51 50.12 L54.33 47.5 L53.15 44.3 L53.05 40.73 L54.05 37.05 L56.06 33.5 L58.96 30.33 L62.55 27.74 L66.58 25.93 L70.78 25 L74.87 25.03 L78.55 26.01 L81.59 27.88 L83.77 30.5 L84.96 33.7 L85.05 37.27 L84.06 40.95 L82.04 44.5 L79.14 47.67 Z M74.19 42.73 L75.98 41 L77.3 39.14 L78.05 37.27 L78.19 35.52 L77.71 34 L76.64 32.83 L75.05 32.07 L73.05 31.79 L70.78 32 L68.4 32.69 L66.05 33.8 L63.91 35.27 L62.12 37 L60.81 38.86 L60.05 40.73 L59.91 42.48 L60.39 44 L61.46 45.17 L63.05 45.93 L65.05 46.21 L67.32 46 L69.71 45.31 L72.05 44.2 Z M62.55 72.26 L58.96 69.67 L56.06 66.5 L54.05 62.95 L53.05 59.27 L53.15 55.7 L54.33 52.5 L56.51 49.88 L59.55 48.01 L63.24 47.03 L67.32 47 L71.52 47.93 L75.55 49.74 L79.14 52.33 L82.04 55.5 L84.06 59.05 L85.05 62.73 L84.96 66.3 L83.77 69.5 L81.59 72.12 L78.55 73.99 L74.87 74.97 L70.78 75 L66.58 74.07 Z M68.4 67.31 L70.78 68 L73.05 68.21 L75.05 67.93 L76.64 67.17 L77.71 66 L78.19 64.48 L78.05 62.73 L77.3 60.86 L75.98 59 L74.19 57.27 L72.05 55.8 L69.71 54.69 L67.32 54 L65.05 53.79 L63.05 54.07 L61.46 54.83 L60.39 56 L59.91 57.52 L60.05 59.27 L60.81 61.14 L62.12 63 L63.91 64.73 L66.05 66.2 Z M37 72 L37.44 67.6 L38.74 63.5 L40.81 59.98 L43.5 57.28 L46.64 55.58 L50 55 L53.36 55.58 L56.5 57.28 L59.19 59.98 L61.26 63.5 L62.56 67.6 L63 72 L62.56 76.4 L61.26 80.5 L59.19 84.02 L56.5 86.72 L53.36 88.42 L50 89 L46.64 88.42 L43.5 86.72 L40.81 84.02 L38.74 80.5 L37.44 76.4 Z M44.2 74.59 L44.8 77 L45.76 79.07 L47 80.66 L48.45 81.66 L50 82 L51.55 81.66 L53 80.66 L54.24 79.07 L55.2 77 L55.8 74.59 L56 72 L55.8 69.41 L55.2 67 L54.24 64.93 L53 63.34 L51.55 62.34 L50 62 L48.45 62.34 L47 63.34 L45.76 64.93 L44.8 67 L44.2 69.41 L44 72 Z M24.45 49.74 L28.48 47.93 L32.68 47 L36.76 47.03 L40.45 48.01 L43.49 49.88 L45.67 52.5 L46.85 55.7 L46.95 59.27 L45.95 62.95 L43.94 66.5 L41.04 69.67 L37.45 72.26 L33.42 74.07 L29.22 75 L25.13 74.97 L21.45 73.99 L18.41 72.12 L16.23 69.5 L15.04 66.3 L14.95 62.73 L15.94 59.05 L17.96 55.5 L20.86 52.33 Z M25.81 57.27 L24.02 59 L22.7 60.86 L21.95 62.73 L21.81 64.48 L22.29 66 L23.36 67.17 L24.95 67.93 L26.95 68.21 L29.22 68 L31.6 67.31 L33.95 66.2 L36.09 64.73 L37.88 63 L39.19 61.14 L39.95 59.27 L40.09 57.52 L39.61 56 L38.54 54.83 L36.95 54.07 L34.95 53.79 L32.68 54 L30.29 54.69 L27.95 55.8 Z M37.45 27.74 L41.04 30.33 L43.94 33.5 L45.95 37.05 L46.95 40.73 L46.85 44.3 L45.67 47.5 L43.49 50.12 L40.45 51.99 L36.76 52.97 L32.68 53 L28.48 52.07 L24.45 50.26 L20.86 47.67 L17.96 44.5 L15.94 40.95 L14.95 37.27 L15.04 33.7 L16.23 30.5 L18.41 27.88 L21.45 26.01 L25.13 25.03 L29.22 25 L33.42 25.93 Z M31.6 32.69 L29.22 32 L26.95 31.79 L24.95 32.07 L23.36 32.83 L22.29 34 L21.81 35.52 L21.95 37.27 L22.7 39.14 L24.02 41 L25.81 42.73 L27.95 44.2 L30.29 45.31 L32.68 46 L34.95 46.21 L36.95 45.93 L38.54 45.17 L39.61 44 L40.09 42.48 L39.95 40.73 L39.19 38.86 L37.88 37 L36.09 35.27 L33.95 33.8 Z"/></svg>',
  copilot:
    '<svg viewBox="0 0 100 100"><path d="M34 22 H66 A24 24 0 0 1 90 46 V60 A24 24 0 0 1 66 84 H34 A24 24 0 0 1 10 60 V46 A24 24 0 0 1 34 22 Z M30 34 A10 10 0 0 0 20 44 V46 A10 10 0 0 0 30 56 H36 A10 10 0 0 0 46 46 V44 A10 10 0 0 0 36 34 Z M64 34 A10 10 0 0 0 54 44 V46 A10 10 0 0 0 64 56 H70 A10 10 0 0 0 80 46 V44 A10 10 0 0 0 70 34 Z M30 40 L36 40 L36 50 L30 50 Z M64 40 L70 40 L70 50 L64 50 Z"/></svg>',
  cursor:
    '<svg viewBox="0 0 100 100"><path d="M88.11 72 L50 94 L11.89 72 L11.89 28 L50 6 L88.11 28 Z M16 30 L50 14 L84 30 L50 50 Z"/></svg>',
  devin:
    '<svg viewBox="0 0 44 50"><path d="M33 12 L27.5 21.53 L16.5 21.53 L11 12 L16.5 2.47 L27.5 2.47 Z"/><path d="M22 32 L16.5 41.53 L5.5 41.53 L0 32 L5.5 22.47 L16.5 22.47 Z"/><path d="M44 32 L38.5 41.53 L27.5 41.53 L22 32 L27.5 22.47 L38.5 22.47 Z"/></svg>',
  grok:
    '<svg viewBox="0 0 34.06 33"><path d="M28.49 6.86 L30.66 10.29 L31.82 14.18 L31.9 18.24 L30.89 22.17 L28.86 25.69 L25.96 28.53 L22.4 30.49 L18.45 31.43 L14.4 31.27 L10.53 30.03 L7.14 27.8 L4.47 24.74 L2.72 21.08 L2.01 17.08 L2.4 13.04 L3.87 9.25 L6.29 6 L9.5 3.51 L11.75 7.41 L9.5 9.15 L7.81 11.43 L6.78 14.08 L6.51 16.91 L7 19.71 L8.23 22.27 L10.1 24.41 L12.47 25.97 L15.18 26.84 L18.02 26.95 L20.78 26.3 L23.27 24.92 L25.3 22.93 L26.72 20.47 L27.43 17.72 L27.37 14.88 L26.56 12.15 L25.04 9.75 Z M29.5 0.5 L34.06 0.5 L6 33 L1.5 33 Z"/></svg>',
  kimi:
    '<svg viewBox="0 0 24 25"><path d="M2 4 H6 V11.5 L13 4 H18 L10.5 12 L18.5 23 H13.5 L7.8 15 L6 17 V23 H2 Z"/><path d="M19 1 L23 1 L23 5 L19 5 Z"/></svg>',
  minimax:
    '<svg viewBox="0 0 24 24"><path d="M2 10 H2 A1.5 1.5 0 0 1 3.5 11.5 V12.5 A1.5 1.5 0 0 1 2 14 H2 A1.5 1.5 0 0 1 0.5 12.5 V11.5 A1.5 1.5 0 0 1 2 10 Z M6 5 H6 A1.5 1.5 0 0 1 7.5 6.5 V17.5 A1.5 1.5 0 0 1 6 19 H6 A1.5 1.5 0 0 1 4.5 17.5 V6.5 A1.5 1.5 0 0 1 6 5 Z M10 2 H10 A1.5 1.5 0 0 1 11.5 3.5 V20.5 A1.5 1.5 0 0 1 10 22 H10 A1.5 1.5 0 0 1 8.5 20.5 V3.5 A1.5 1.5 0 0 1 10 2 Z M14 7 H14 A1.5 1.5 0 0 1 15.5 8.5 V15.5 A1.5 1.5 0 0 1 14 17 H14 A1.5 1.5 0 0 1 12.5 15.5 V8.5 A1.5 1.5 0 0 1 14 7 Z M18 4 H18 A1.5 1.5 0 0 1 19.5 5.5 V18.5 A1.5 1.5 0 0 1 18 20 H18 A1.5 1.5 0 0 1 16.5 18.5 V5.5 A1.5 1.5 0 0 1 18 4 Z M22 9 H22 A1.5 1.5 0 0 1 23.5 10.5 V13.5 A1.5 1.5 0 0 1 22 15 H22 A1.5 1.5 0 0 1 20.5 13.5 V10.5 A1.5 1.5 0 0 1 22 9 Z"/></svg>',
  opencode:
    '<svg viewBox="0 0 24 30"><path d="M0 0 L24 0 L24 30 L0 30 Z M6 24 L18 24 L18 6 L6 6 Z"/></svg>',
  openrouter:
    '<svg viewBox="0 0 100 100"><path d="M6 44 H34 C46 44 52 34 60 26 L66 20 L58 14 H88 V44 L80 36 L74 42 C64 52 54 56 40 56 H6 Z"/><path d="M40 56 C54 56 64 60 74 70 L80 76 L88 68 V98 H58 L66 90 L60 84 C52 76 46 68 34 68 H6 V56 Z"/></svg>',
  zai:
    '<svg viewBox="0 0 100 100"><path d="M14 12 L86 12 L86 26 L14 26 Z M70 26 L86 26 L30 74 L14 74 Z M14 74 L86 74 L86 88 L14 88 Z"/></svg>',
};

const PROVIDER_MARK_COLOURS: Record<string, string> = {
  antigravity: '#4285F4',
  claude: '#DE7356',
  kimi: '#1783FF',
  minimax: '#E2167E',
};

const DEFAULT_VIEW_BOX = '0 0 100 100';

// The provider family: the id up to its first "@".
export function providerFamily(providerId: string): string {
  const at = providerId.indexOf('@');
  return at < 0 ? providerId : providerId.slice(0, at);
}

function markSource(providerId: string): string | null {
  const family = providerFamily(providerId);
  return Object.hasOwn(PROVIDER_MARK_SOURCES, family) ? PROVIDER_MARK_SOURCES[family] : null;
}

export function providerMarkPath(providerId: string): string {
  const source = markSource(providerId);
  if (!source) return '';
  return [...source.matchAll(/<path\b[^>]*\bd="([^"]*)"/g)].map((match) => match[1]).join(' ');
}

export function providerMarkViewBox(providerId: string): string {
  const source = markSource(providerId);
  return source?.match(/<svg\b[^>]*\bviewBox="([^"]*)"/)?.[1] ?? DEFAULT_VIEW_BOX;
}

// The mark's own colour, or null when it follows the text colour.
export function providerMarkColour(providerId: string): string | null {
  const family = providerFamily(providerId);
  return Object.hasOwn(PROVIDER_MARK_COLOURS, family) ? PROVIDER_MARK_COLOURS[family] : null;
}

export function ProviderMark({ providerId, size = 18 }: { providerId: string; size?: number }) {
  return (
    <svg
      class="provider-icon"
      viewBox={providerMarkViewBox(providerId)}
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
    >
      <path d={providerMarkPath(providerId)} fill={providerMarkColour(providerId) ?? 'currentColor'} />
    </svg>
  );
}

// The program mark: the packaged tray-mark image, scaled to fit its box.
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
