// The app shell's fixed texts and the small pure rules of its footer, platform and names.
import type { JsonObject, ProviderCatalog } from '../host/types';

export const VERSION = '0.6.2';
export const PRODUCT = 'Gaugeway';

export const BACKEND_UNAVAILABLE = 'Tallyfern backend is unavailable.';
export const EVENT_BRIDGE_UNAVAILABLE = 'Tallyfern event bridge is unavailable.';
export const REFRESH_FAILED = 'Tallyfern could not start a provider refresh.';
export const CUSTOMIZATION_RESET_FAILED = 'Customization could not be reset.';
export const SETTINGS_RESET_FAILED = 'Settings could not be reset.';
export const NOTIFICATION_REQUEST_FAILED = 'Notification permission could not be requested.';
export const NOTIFICATION_SETTINGS_FAILED = 'Notification settings could not be opened on this system.';
export const WINDOW_MOVE_FAILED = 'Tallyfern window could not be moved.';
export const PROVIDER_SHARE_FAILED = 'Provider screenshot could not be copied.';
export const TOTAL_SHARE_FAILED = 'Total Spend screenshot could not be copied.';

export const REFRESH_PERIOD_MS = 300_000;
export const CLOCK_TICK_MS = 30_000;
export const PILL_MS = 1_800;
export const UNDO_LIMIT = 20;

export type Platform = 'macos' | 'windows' | 'linux';

export function platformFromAgent(userAgent: string): Platform {
  if (/Mac OS X|Macintosh/i.test(userAgent)) return 'macos';
  if (/Windows/i.test(userAgent)) return 'windows';
  return 'linux';
}

export function keyHints(platform: Platform): { settings: string; quit: string } {
  return platform === 'macos' ? { settings: '⌘,', quit: '⌘Q' } : { settings: 'Ctrl+,', quit: 'Ctrl+Q' };
}

export function nextRefreshText(lastFullRefreshAt: string | null | undefined, now: number): string {
  if (lastFullRefreshAt === null || lastFullRefreshAt === undefined) return 'Waiting for first update';
  const last = Date.parse(lastFullRefreshAt);
  if (!Number.isFinite(last)) return 'Next update unavailable';
  const remaining = Math.min(REFRESH_PERIOD_MS, Math.max(0, last + REFRESH_PERIOD_MS - now));
  const seconds = Math.ceil(remaining / 1000);
  return seconds >= 60 ? `Next update in ${Math.ceil(seconds / 60)}m` : `Next update in ${seconds}s`;
}

// The custom name (trimmed, when not empty), else the catalog's name, else the id.
export function providerDisplayName(providerId: string, settings: JsonObject | null, catalog: ProviderCatalog): string {
  const names = settings?.providerNames;
  const custom = names && typeof names === 'object' ? (names as Record<string, unknown>)[providerId] : undefined;
  if (typeof custom === 'string' && custom.trim() !== '') return custom.trim();
  return catalog.providers.find((provider) => provider.id === providerId)?.displayName ?? providerId;
}

export type Screen = string;

export function screenOrder(screen: Screen): number {
  if (screen === 'dashboard') return 0;
  if (screen.startsWith('provider:')) return 2;
  return 1;
}

export function screenTitle(screen: Screen, displayName: (id: string) => string): string {
  if (screen.startsWith('provider:')) return displayName(screen.slice('provider:'.length));
  return screen === 'settings' ? 'Settings' : 'Customize';
}

// Where Back goes from a screen; null means dismissing the panel.
export function backTarget(screen: Screen): Screen | null {
  if (screen === 'dashboard') return null;
  return screen.startsWith('provider:') ? 'customize' : 'dashboard';
}
