// The command client: one asynchronous operation per core command, one subscription per core
// event and the window operations the page is granted. It keeps no state and adds no logic: a
// result reaches the caller as the core sent it, and every failure as one CommandFailure.
import { hostBridge, type HostBridge, type ResizeDirection } from './bridge';
import { NO_SHELL, failure, toFailure } from './failure';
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

export { NO_SHELL };

// Every command the page sends, with its argument keys in the order its function takes them.
// fixtures/commands.json holds one call of each; the core's argument readers are checked
// against it too.
export const COMMANDS = {
  get_bootstrap_state: [],
  refresh_usage: [],
  refresh_provider_usage: ['providerId'],
  claim_codex_reset_credit: ['expiresAt', 'redeemRequestId'],
  open_provider_link: ['providerId', 'linkIndex'],
  get_provider_api_key_state: ['providerId'],
  save_provider_api_key: ['providerId', 'apiKey'],
  delete_provider_api_key: ['providerId'],
  get_app_settings: [],
  save_app_settings: ['settings', 'expectedSettingsRevision', 'expectedAccountRevision'],
  reset_customization: ['expectedSettingsRevision', 'expectedAccountRevision'],
  reset_all_settings: ['expectedSettingsRevision', 'expectedAccountRevision'],
  reset_provider_customization: ['providerId', 'expectedSettingsRevision', 'expectedAccountRevision'],
  request_notification_permission: [],
  open_notification_settings: [],
  get_log_path: [],
  open_log_folder: [],
  dismiss_main_window: [],
  get_panel_resize_edge: [],
  get_panel_height_mode: [],
  fit_panel_to_content: ['height'],
  set_panel_height_automatic: [],
  set_panel_height_manual: [],
  begin_panel_resize: [],
  lock_panel_resize_axis: [],
  quit_app: [],
  check_for_updates: [],
  install_update: [],
  open_update_page: [],
  get_phone_sync_status: [],
  pair_phone: ['serverUrl', 'code'],
  disconnect_phone: [],
} as const satisfies Record<string, readonly string[]>;

export type CommandName = keyof typeof COMMANDS;

// The installer's download has no bound as a whole, only a stall limit; on success the program
// ends before it answers.
export const INSTALL_LIMIT_MS = 3_600_000;
const LIMITS: Partial<Record<CommandName, number>> = { install_update: INSTALL_LIMIT_MS };

const unavailable = () => Promise.reject(failure('unavailable', NO_SHELL));

function call<T>(name: CommandName, ...values: unknown[]): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) {
    return unavailable();
  }
  const args = Object.fromEntries(COMMANDS[name].map((key, index) => [key, values[index]]));
  return bridge.invoke(name, args, LIMITS[name]).catch((reason: unknown) => {
    throw toFailure(reason);
  }) as Promise<T>;
}

function nothing(name: CommandName, ...values: unknown[]): Promise<void> {
  return call<unknown>(name, ...values).then(() => undefined);
}

export const getBootstrapState = () => call<BootstrapState>('get_bootstrap_state');
export const refreshUsage = () => call<UsageState>('refresh_usage');
export const refreshProviderUsage = (providerId: string) =>
  call<UsageState>('refresh_provider_usage', providerId);
export const claimCodexResetCredit = (expiresAt: string, redeemRequestId: string) =>
  call<ResetClaimOutcome>('claim_codex_reset_credit', expiresAt, redeemRequestId);
export const openProviderLink = (providerId: string, linkIndex: number) =>
  nothing('open_provider_link', providerId, linkIndex);
export const getProviderApiKeyState = (providerId: string) =>
  call<ApiKeyState | null>('get_provider_api_key_state', providerId);
export const saveProviderApiKey = (providerId: string, apiKey: string) =>
  call<ApiKeyChange>('save_provider_api_key', providerId, apiKey);
export const deleteProviderApiKey = (providerId: string) =>
  call<ApiKeyChange>('delete_provider_api_key', providerId);
export const getAppSettings = () => call<SettingsState>('get_app_settings');
export const saveAppSettings = (
  settings: JsonObject,
  expectedSettingsRevision: number,
  expectedAccountRevision: number,
) =>
  call<SettingsState>('save_app_settings', settings, expectedSettingsRevision, expectedAccountRevision);
export const resetCustomization = (expectedSettingsRevision: number, expectedAccountRevision: number) =>
  call<SettingsState>('reset_customization', expectedSettingsRevision, expectedAccountRevision);
export const resetAllSettings = (expectedSettingsRevision: number, expectedAccountRevision: number) =>
  call<SettingsState>('reset_all_settings', expectedSettingsRevision, expectedAccountRevision);
export const resetProviderCustomization = (
  providerId: string,
  expectedSettingsRevision: number,
  expectedAccountRevision: number,
) =>
  call<SettingsState>('reset_provider_customization', providerId, expectedSettingsRevision, expectedAccountRevision);
export const requestNotificationPermission = () => call<SettingsState>('request_notification_permission');
export const openNotificationSettings = () => nothing('open_notification_settings');
export const getLogPath = () => call<string>('get_log_path');
export const openLogFolder = () => nothing('open_log_folder');
export const dismissMainWindow = () => nothing('dismiss_main_window');
export const getPanelResizeEdge = () => call<PanelResizeEdge>('get_panel_resize_edge');
export const getPanelHeightMode = () => call<PanelHeightMode>('get_panel_height_mode');
export const fitPanelToContent = (height: number) => call<boolean>('fit_panel_to_content', height);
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
  call<PhoneSyncStatus>('pair_phone', serverUrl, code);
export const disconnectPhone = () => call<PhoneSyncStatus>('disconnect_phone');

export type Unsubscribe = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  return windowOp((bridge) => bridge.listen(event, (payload) => handler(payload as T)));
}

export const onUsageState = (handler: (state: UsageState) => void) => subscribe('usage-state', handler);
export const onSettingsState = (handler: (state: SettingsState) => void) =>
  subscribe('settings-state', handler);
export const onOpenScreen = (handler: (screen: string) => void) => subscribe('open-screen', handler);
export const onMainWindowHidden = (handler: () => void) => subscribe('main-window-hidden', () => handler());
export const onUpdateProgress = (handler: (progress: UpdateProgress) => void) =>
  subscribe('update-progress', handler);

function windowOp<T>(op: (bridge: HostBridge) => Promise<T>): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) {
    return unavailable();
  }
  return op(bridge).catch((reason: unknown) => {
    throw toFailure(reason);
  });
}

export const currentMonitor = () => windowOp<Monitor | null>((b) => b.currentMonitor());
export const scaleFactor = () => windowOp<number>((b) => b.scaleFactor());
export const innerSize = () => windowOp<PhysicalSize>((b) => b.innerSize());
export const startDragging = () => windowOp<void>((b) => b.startDragging());
export const startResizeDragging = (direction: ResizeDirection) =>
  windowOp<void>((b) => b.startResizeDragging(direction));
