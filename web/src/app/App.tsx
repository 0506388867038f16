// The root of the panel page: the usage state, the provider catalog and the settings state from
// the core, the blocking notice, the event subscriptions and the start-up request.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import * as client from '../host/client';
import type { ProviderCatalog, SettingsState, UsageState } from '../host/types';
import { SubscriptionSet } from './subscription_set';
import { ProgramMark } from '../core/icons';

export const BACKEND_UNAVAILABLE = 'Tallyfern backend is unavailable.';
export const EVENT_BRIDGE_UNAVAILABLE = 'Tallyfern event bridge is unavailable.';

const emptyUsage: UsageState = { providers: {}, lastFullRefreshAt: null };
const emptyCatalog: ProviderCatalog = { providers: [], apiKeyProviderIds: [] };

export function App() {
  const usage = useSignal<UsageState>(emptyUsage);
  const catalog = useSignal<ProviderCatalog>(emptyCatalog);
  const settings = useSignal<SettingsState | null>(null);
  const notice = useSignal<string | null>(null);
  const bootstrapped = useSignal(false);

  useEffect(() => {
    const meta = document.createElement('meta');
    meta.name = 'color-scheme';
    meta.content = 'light dark';
    document.head.appendChild(meta);

    const subscriptions = new SubscriptionSet(() => {
      if (notice.value === null) {
        notice.value = EVENT_BRIDGE_UNAVAILABLE;
      }
    });
    subscriptions.add(client.onUsageState((state) => (usage.value = state)));
    subscriptions.add(client.onSettingsState((state) => (settings.value = state)));
    subscriptions.add(client.onOpenScreen(() => undefined));
    subscriptions.add(client.onMainWindowHidden(() => undefined));
    subscriptions.add(client.onUpdateProgress(() => undefined));

    let live = true;
    client.getBootstrapState().then(
      (state) => {
        if (!live) return;
        catalog.value = state.catalog;
        usage.value = state.usage;
        settings.value = state.settings;
        bootstrapped.value = true;
      },
      () => {
        if (live) notice.value = BACKEND_UNAVAILABLE;
      },
    );
    return () => {
      live = false;
      subscriptions.dispose();
      meta.remove();
    };
  }, []);

  const noticeView =
    notice.value === null ? null : (
      <div class="notice notice--blocking" role="alert">
        {notice.value}
      </div>
    );

  return (
    <main class="popover" aria-label="Tallyfern usage dashboard" onContextMenu={(e) => e.preventDefault()}>
      <p id="reorder-instructions" hidden>
        Drag to reorder. With a keyboard, use Alt plus Up Arrow or Alt plus Down Arrow.
      </p>
      {settings.value === null ? (
        <div class="content">{noticeView ?? <p class="loading">Loading Tallyfern…</p>}</div>
      ) : (
        <div class="content">
          {noticeView}
          <ul class="providers" aria-label="Providers">
            {catalog.value.providers.map((provider) => {
              const state = usage.value.providers[provider.id];
              return (
                <li class="provider" data-provider-id={provider.id} data-source={state?.source ?? 'none'} key={provider.id}>
                  <span class="provider__name">{provider.displayName}</span>
                </li>
              );
            })}
          </ul>
          <footer class="footer">
            <ProgramMark size={14} />
            <span>Gaugeway 0.6.2</span>
          </footer>
        </div>
      )}
    </main>
  );
}
