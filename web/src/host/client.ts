// The command client: one asynchronous operation per core command, one subscription per core
// event and the window operations the page is granted. It keeps no state and adds no logic: a
// result or a rejection reaches the caller exactly as the core sent it.
import { hostBridge, type ResizeDirection } from './bridge';
import type {
  ApiKeyChange,
  ApiKeyState,
  BootstrapState,
  Monitor,
  PanelHeightMode,
  PanelResizeEdge,
  PhoneSyncStatus,
  PhysicalSize,
  SettingsState,
  UpdateCheckResult,
  UpdateProgress,
  UsageState,
  JsonObject,
  ResetClaimOutcome,
} from './types';

// The rejection of every call made without the shell.
export const NO_SHELL = 'Tallyfern backend is unavailable.';

function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) {
    return Promise.reject(NO_SHELL);
  }
  return bridge.invoke(name, args) as Promise<T>;
}

function nothing(name: string, args: Record<string, unknown> = {}): Promise<void> {
  return call<unknown>(name, args).then(() => undefined);
}

type Revisions = {
  expectedSettingsRevision: number;
  expectedAccountRevision: number;
};

function revisions(expectedSettingsRevision: number, expectedAccountRevision: number): Revisions {
  return { expectedSettingsRevision, expectedAccountRevision };
}

export const getBootstrapState = () => call<BootstrapState>('get_bootstrap_state');
export const refreshUsage = () => call<UsageState>('refresh_usage');
export const refreshProviderUsage = (providerId: string) =>
  call<UsageState>('refresh_provider_usage', { providerId });
export const claimCodexResetCredit = (expiresAt: string, redeemRequestId: string) =>
  call<ResetClaimOutcome>('claim_codex_reset_credit', { expiresAt, redeemRequestId });
export const openProviderLink = (providerId: string, linkIndex: number) =>
  nothing('open_provider_link', { providerId, linkIndex });
export const getProviderApiKeyState = (providerId: string) =>
  call<ApiKeyState | null>('get_provider_api_key_state', { providerId });
export const saveProviderApiKey = (providerId: string, apiKey: string) =>
  call<ApiKeyChange>('save_provider_api_key', { providerId, apiKey });
export const deleteProviderApiKey = (providerId: string) =>
  call<ApiKeyChange>('delete_provider_api_key', { providerId });
export const getAppSettings = () => call<SettingsState>('get_app_settings');
export const saveAppSettings = (
  settings: JsonObject,
  expectedSettingsRevision: number,
  expectedAccountRevision: number,
) =>
  call<SettingsState>('save_app_settings', {
    settings,
    ...revisions(expectedSettingsRevision, expectedAccountRevision),
  });
export const resetCustomization = (expectedSettingsRevision: number, expectedAccountRevision: number) =>
  call<SettingsState>('reset_customization', revisions(expectedSettingsRevision, expectedAccountRevision));
export const resetAllSettings = (expectedSettingsRevision: number, expectedAccountRevision: number) =>
  call<SettingsState>('reset_all_settings', revisions(expectedSettingsRevision, expectedAccountRevision));
export const resetProviderCustomization = (
  providerId: string,
  expectedSettingsRevision: number,
  expectedAccountRevision: number,
) =>
  call<SettingsState>('reset_provider_customization', {
    providerId,
    ...revisions(expectedSettingsRevision, expectedAccountRevision),
  });
export const requestNotificationPermission = () => call<SettingsState>('request_notification_permission');
export const openNotificationSettings = () => nothing('open_notification_settings');
export const getLogPath = () => call<string>('get_log_path');
export const openLogFolder = () => nothing('open_log_folder');
export const dismissMainWindow = () => nothing('dismiss_main_window');
export const getPanelResizeEdge = () => call<PanelResizeEdge>('get_panel_resize_edge');
export const getPanelHeightMode = () => call<PanelHeightMode>('get_panel_height_mode');
export const fitPanelToContent = (height: number) => call<boolean>('fit_panel_to_content', { height });
export const setPanelHeightAutomatic = () => nothing('set_panel_height_automatic');
export const setPanelHeightManual = () => nothing('set_panel_height_manual');
export const beginPanelResize = () => call<PanelResizeEdge>('begin_panel_resize');
export const lockPanelResizeAxis = () => nothing('lock_panel_resize_axis');
export const quitApp = () => nothing('quit_app');
export const checkForUpdates = () => call<UpdateCheckResult>('check_for_updates');
export const installUpdate = () => nothing('install_update');
export const openUpdatePage = () => nothing('open_update_page');
export const getPhoneSyncStatus = () => call<PhoneSyncStatus>('get_phone_sync_status');
export const pairPhone = (serverUrl: string, code: string) =>
  call<PhoneSyncStatus>('pair_phone', { serverUrl, code });
export const disconnectPhone = () => call<PhoneSyncStatus>('disconnect_phone');

export type Unsubscribe = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const bridge = hostBridge();
  if (!bridge) {
    return Promise.reject(NO_SHELL);
  }
  return bridge.listen(event, (payload) => handler(payload as T));
}

export const onUsageState = (handler: (state: UsageState) => void) => subscribe('usage-state', handler);
export const onSettingsState = (handler: (state: SettingsState) => void) =>
  subscribe('settings-state', handler);
export const onOpenScreen = (handler: (screen: string) => void) => subscribe('open-screen', handler);
export const onMainWindowHidden = (handler: () => void) => subscribe('main-window-hidden', () => handler());
export const onUpdateProgress = (handler: (progress: UpdateProgress) => void) =>
  subscribe('update-progress', handler);

function windowOp<T>(op: (bridge: NonNullable<ReturnType<typeof hostBridge>>) => Promise<T>): Promise<T> {
  const bridge = hostBridge();
  return bridge ? op(bridge) : Promise.reject(NO_SHELL);
}

export const currentMonitor = () => windowOp<Monitor | null>((b) => b.currentMonitor());
export const scaleFactor = () => windowOp<number>((b) => b.scaleFactor());
export const innerSize = () => windowOp<PhysicalSize>((b) => b.innerSize());
export const startDragging = () => windowOp<void>((b) => b.startDragging());
export const startResizeDragging = (direction: ResizeDirection) =>
  windowOp<void>((b) => b.startResizeDragging(direction));
