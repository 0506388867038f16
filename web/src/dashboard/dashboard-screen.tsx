// The dashboard as the app shell's dashboard screen: the shell's state and handlers in, the
// dashboard's inputs and callbacks out.
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { defaultScreens, type ScreenContext } from '../app/screen-context';
import type { Screen } from '../app/shell-texts';
import type { TotalImageInput } from '../app/share-images';
import type { AppSettings, JsonObject } from '../host/types';
import { ProviderCatalogView } from './catalog-view';
import { Dashboard } from './dashboard';
import { ringSegments, segmentPath, type SpendProjection } from './spend';
import { EMPTY_LINE } from './total-spend';
import { PhoneConnect } from '../screens/phone-connect';
import { SettingsScreen } from '../screens/settings-screen';
import { CustomizeDetail, CustomizeList } from '../screens/customize';

function totalImageInput(projection: SpendProjection, settings: AppSettings, catalog: ProviderCatalogView): TotalImageInput {
  const segments = new Map(ringSegments(projection.slices).map((segment) => [segment.id, segment]));
  return {
    period: settings.totalSpendPeriod,
    metric: settings.totalSpendMetric,
    centre: projection.centerValue,
    emptyLine: EMPTY_LINE[settings.totalSpendMetric],
    slices: projection.slices.map((slice) => {
      const segment = segments.get(slice.id);
      return {
        providerId: slice.id,
        name: catalog.displayName(slice.id, settings.providerNames),
        value: slice.value,
        path: segment ? segmentPath(segment) : null,
      };
    }),
  };
}

function DashboardScreen({ context }: { context: ScreenContext }) {
  const built = useMemo(() => ProviderCatalogView.build(context.catalog), [context.catalog]);
  if (!built.ok) {
    return (
      <div class="notice notice--blocking" role="alert">
        {built.error}
      </div>
    );
  }
  const catalog = built.view;
  const settings = context.settingsState.settings as unknown as AppSettings;
  const h = context.handlers;
  const save = (next: AppSettings) => h.onSettingsChange(next as unknown as JsonObject);
  const customize = (next: AppSettings) => h.onCustomizationChange(next as unknown as JsonObject);
  return (
    <Dashboard
      viewState={context.usage}
      catalog={catalog}
      renamableProviderIds={context.settingsState.renamableProviderIds}
      settings={settings}
      now={context.now}
      reducedMotion={context.reducedMotion}
      updateStatus={context.updateStatus}
      installingUpdate={context.installingUpdate}
      updateProgress={context.updateProgress}
      updateError={context.updateError}
      onSettingsChange={save}
      onCustomizationChange={customize}
      onReorderStart={h.onReorderStart}
      onReorderEnd={h.onReorderEnd}
      onCustomize={h.onCustomize}
      onOpenProviderCustomize={(id) => h.onOpenProvider(id, true)}
      onRenameProvider={h.onRenameProvider}
      onShare={h.onShare}
      onShareTotal={(projection) => h.onShareTotal(totalImageInput(projection, settings, catalog))}
      onRefresh={h.onRefresh}
      onOpenProviderLink={h.onOpenProviderLink}
      onContentMorph={h.onContentMorph}
      onInstallUpdate={h.onInstallUpdate}
      onOpenUpdatePage={h.onOpenUpdatePage}
    />
  );
}

// The shell's screens with the dashboard, settings, customize and phone screens in place of its placeholders.
export function panelScreens(name: Screen, context: ScreenContext): ComponentChildren {
  if (name === 'dashboard') return <DashboardScreen context={context} />;
  if (name === 'settings') return <SettingsScreen context={context} />;
  if (name === 'customize') return <CustomizeList context={context} />;
  if (name.startsWith('provider:')) return <CustomizeDetail context={context} providerId={name.slice('provider:'.length)} />;
  if (name === 'phone') return <PhoneConnect />;
  return defaultScreens(name, context);
}
