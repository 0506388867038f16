// What the shell hands its screens: its state, the handlers they call, and the stand-in screens
// drawn until the real ones plug in.
import type { ComponentChildren } from 'preact';
import type {
  JsonObject,
  PanelHeightMode,
  ProviderCatalog,
  SettingsState,
  UpdateCheckResult,
  UpdateProgress,
  UsageState,
} from '../host/types';
import type { TotalImageInput } from './share-images';
import { providerDisplayName, type Platform, type Screen } from './shell-texts';
import type { UpdateError } from './update-controller';

export interface ShellHandlers {
  onSettingsChange: (settings: JsonObject) => void;
  onCustomizationChange: (settings: JsonObject) => void;
  onReorderStart: () => void;
  onReorderEnd: (moved: boolean, cancelled: boolean) => void;
  onCustomize: () => void;
  onSettings: () => void;
  onOpenProvider: (providerId: string, moveFocus: boolean) => void;
  onRefresh: (providerId: string) => Promise<void>;
  onOpenProviderLink: (providerId: string, linkIndex: number) => void;
  onShare: (providerId: string) => void;
  onRenameProvider: (providerId: string) => void;
  onShareTotal: (input: TotalImageInput) => Promise<boolean>;
  onContentMorph: () => void;
  onInstallUpdate: () => void;
  onOpenUpdatePage: () => void;
  onCheckForUpdates: () => void;
  onPanelHeightModeChange: (mode: PanelHeightMode) => void;
  onRequestNotifications: () => void;
  onOpenNotificationSettings: () => void;
  onResetAllSettings: () => void;
  onCopyLogPath: () => Promise<void>;
  onOpenLogFolder: () => Promise<void>;
}

// What a screen is drawn from: the shell's state and its handlers.
export interface ScreenContext {
  usage: UsageState;
  catalog: ProviderCatalog;
  settingsState: SettingsState;
  now: number;
  reducedMotion: boolean;
  platform: Platform;
  panelHeightMode: PanelHeightMode;
  updateStatus: UpdateCheckResult | null;
  updateError: UpdateError | null;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  updateProgress: UpdateProgress | null;
  handlers: ShellHandlers;
}

export type ScreenRenderer = (screen: Screen, context: ScreenContext) => ComponentChildren;

// The dashboard's catalog list, until the screens plug in.
export function defaultScreens(name: Screen, context: ScreenContext): ComponentChildren {
  if (name === 'dashboard') {
    return (
      <ul class="providers" aria-label="Providers">
        {context.catalog.providers.map((provider) => (
          <li
            class="provider"
            data-provider-id={provider.id}
            data-source={context.usage.providers[provider.id]?.source ?? 'none'}
            key={provider.id}
          >
            <span class="provider__name">
              {providerDisplayName(provider.id, context.settingsState.settings, context.catalog)}
            </span>
          </li>
        ))}
      </ul>
    );
  }
  if (name === 'phone') return <h2 class="screen-placeholder">Connect to my phone</h2>;
  return <div class="screen-placeholder" />;
}
