// The JSON forms the core exchanges with the page. Only the fields the page reads are typed
// closely; the rest stay open until the screens that use them need them.

export type JsonObject = { [key: string]: unknown };

export interface ProviderState {
  snapshot: JsonObject | null;
  source: 'none' | 'cache' | 'live';
  refreshing: boolean;
  stale: boolean;
  error: string | null;
  errorKind: string | null;
  lastAttemptAt: string | null;
  [key: string]: unknown;
}

export interface UsageState {
  // By provider id.
  providers: Record<string, ProviderState>;
  lastFullRefreshAt: string | null;
}

export interface ProviderDescriptor {
  id: string;
  displayName: string;
  shortName: string;
  [key: string]: unknown;
}

export interface ProviderCatalog {
  providers: ProviderDescriptor[];
  apiKeyProviderIds: string[];
}

export interface SettingsState {
  settings: JsonObject;
  settingsRevision: number;
  accountRevision: number;
  renamableProviderIds: string[];
  trayAvailable: boolean;
  [key: string]: unknown;
}

export interface BootstrapState {
  usage: UsageState;
  settings: SettingsState;
  catalog: ProviderCatalog;
}

export interface ApiKeyState {
  providerId: string;
  status: string;
}

export interface ApiKeyChange extends ApiKeyState {
  warning?: string;
}

export interface PhoneSyncStatus {
  [key: string]: unknown;
}

export interface UpdateCheckResult {
  [key: string]: unknown;
}

export interface UpdateProgress {
  [key: string]: unknown;
}

// The failure form of check_for_updates and install_update.
export interface CommandError {
  code: string;
  message: string;
  action: string | null;
  retryable: boolean;
}

export type PanelResizeEdge = 'top' | 'bottom';
export type PanelHeightMode = 'automatic' | 'manual';

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}
