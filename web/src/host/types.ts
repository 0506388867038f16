// The JSON forms the core exchanges with the page.

export type JsonObject = { [key: string]: unknown };

export type QuotaFormat = 'percent' | 'dollars' | 'count';
export type ValueKind = 'count' | 'dollars';

export interface QuotaWindow {
  id: string;
  label: string;
  usedPercent: number;
  resetsAt: string | null;
  // 0 or less: unknown.
  periodSeconds: number;
  format: QuotaFormat;
  usedValue: number | null;
  limitValue: number | null;
  unit?: string;
  estimated: boolean;
  sourceNote?: string;
}

export interface MetricValue {
  number: number;
  kind: ValueKind;
  label?: string;
  estimated: boolean;
}

export interface ValueMetric {
  id: string;
  label: string;
  values: MetricValue[];
  expiriesAt: string[];
}

export type StatusTone = 'neutral' | 'positive' | 'warning' | 'danger';

export interface StatusMetric {
  id: string;
  label: string;
  text: string;
  tone: StatusTone;
  subtitle?: string;
}

export interface ProviderNotice {
  id: string;
  title: string;
  message: string;
  tone: 'info' | 'warning';
}

export interface ModelUsageEntry {
  model: string;
  totalTokens: number;
  costUsd: number | null;
  variants?: unknown[] | null;
}

export interface ModelUsageBreakdown {
  models: ModelUsageEntry[];
  sourceNote: string;
}

export interface UsagePeriod {
  tokens: number;
  estimatedCostUsd: number | null;
  costEstimated: boolean;
  estimateComplete: boolean;
  modelBreakdown: ModelUsageBreakdown | null;
  unknownModels: string[];
}

export interface DailyUsage {
  // Local calendar date, YYYY-MM-DD.
  date: string;
  tokens: number;
  estimatedCostUsd: number | null;
  estimateComplete: boolean;
}

export interface UsageHistory {
  today: UsagePeriod | null;
  yesterday: UsagePeriod | null;
  last30Days: UsagePeriod | null;
  daily: DailyUsage[];
  unknownModels: string[];
}

export interface ProviderSnapshot {
  providerId: string;
  plan: string | null;
  quotas: QuotaWindow[];
  valueMetrics: ValueMetric[];
  statusMetrics: StatusMetric[];
  notices: ProviderNotice[];
  usage: UsageHistory;
  warnings: string[];
  refreshedAt: string;
}

export type ErrorKind =
  | 'authentication'
  | 'permission'
  | 'rateLimited'
  | 'network'
  | 'invalidResponse'
  | 'credentialStorage'
  | 'localData'
  | 'storage'
  | 'internal';

export interface ProviderState {
  snapshot: ProviderSnapshot | null;
  source: 'none' | 'cache' | 'live';
  refreshing: boolean;
  stale: boolean;
  error: string | null;
  errorKind: ErrorKind | null;
  lastAttemptAt: string | null;
}

export interface UsageState {
  // By provider id.
  providers: Record<string, ProviderState>;
  lastFullRefreshAt: string | null;
}

export type UsagePeriodName = 'today' | 'yesterday' | 'last30Days';

export type MetricSource =
  | { kind: 'quota' | 'quotaOrValue'; sourceId: string; sessionWindow: boolean }
  | { kind: 'value' | 'status'; sourceId: string }
  | { kind: 'usage'; period: UsagePeriodName }
  | { kind: 'trend' };

export type MetricSection = 'alwaysVisible' | 'onDemand';

export interface MetricDescriptor {
  id: string;
  label: string;
  source: MetricSource;
  pinnable: boolean;
  defaultEnabled: boolean;
  defaultSection: MetricSection;
  defaultPinned: boolean;
  tray: { shortLabel: string; suffix: string } | null;
}

export interface ProviderLink {
  label: string;
  url: string;
}

// The core always sends every field; screens that only name providers may build the first three.
export interface ProviderDescriptor {
  id: string;
  displayName: string;
  shortName: string;
  fallbackEnabled?: boolean;
  localUsageSourceNote?: string | null;
  links?: ProviderLink[];
  metrics?: MetricDescriptor[];
}

export interface ProviderCatalog {
  providers: ProviderDescriptor[];
  apiKeyProviderIds?: string[];
}

export interface MetricLayout {
  id: string;
  enabled: boolean;
  section: MetricSection;
  // Starred for the tray; at most 2 per provider.
  pinned: boolean;
}

export interface ProviderLayout {
  id: string;
  enabled: boolean;
  detected: boolean;
  expanded: boolean;
  metrics: MetricLayout[];
}

export interface NotificationPreferences {
  almostOut: boolean;
  cuttingItClose: boolean;
  willRunOut: boolean;
}

export type UsageDisplay = 'used' | 'left';
export type ResetDisplay = 'countdown' | 'exact';
export type TimeFormat = 'system' | 'twelveHour' | 'twentyFourHour';
export type TotalSpendMetric = 'cost' | 'costPerMillion' | 'tokens';

// Always sent back whole: keys the page does not edit travel unchanged.
export interface AppSettings {
  schemaVersion?: number;
  providers: ProviderLayout[];
  knownProviderIds?: string[];
  providerNames: Record<string, string>;
  showTotalSpend: boolean;
  theme: 'system' | 'light' | 'dark';
  density: 'default' | 'compact';
  reduceAnimations: boolean;
  windowMode: 'floating' | 'popup';
  menuBarStyle: 'text' | 'bars';
  usageDisplay: UsageDisplay;
  resetDisplay: ResetDisplay;
  timeFormat: TimeFormat;
  alwaysShowPacing: boolean;
  launchAtLogin: boolean;
  autoCheckUpdates: boolean;
  dismissedUpdateVersion: string | null;
  lastUpdateCheckAt: string | null;
  globalShortcut: string | null;
  logLevel: 'error' | 'warn' | 'info' | 'debug';
  notifications: NotificationPreferences;
  totalSpendMetric: TotalSpendMetric;
  totalSpendPeriod: UsagePeriodName;
  detectionNoticeDismissed: boolean;
}

// `settings` is an AppSettings record; the settings store and the shell carry it as an open
// object so that every key they do not edit travels back unchanged.
export interface SettingsState {
  settings: JsonObject;
  settingsRevision: number;
  accountRevision: number;
  renamableProviderIds: string[];
  notificationPermission?: string;
  integrationError?: string | null;
  trayAvailable: boolean;
  platformSummary?: string | null;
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
  serverUrl: string;
  connected: boolean;
  lastError: string | null;
}

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  body: string | null;
  installable: boolean;
  releaseUrl: string;
}

export interface UpdateProgress {
  phase: 'downloading' | 'retrying' | 'installing';
  downloaded: number;
  total: number | null;
  percent: number | null;
}

export type ResetClaimOutcome = 'success' | 'noCredit' | 'failed' | 'nothingToReset';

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
