// Look-ups over the provider catalog that every screen shares: descriptors by id, metric
// descriptors by id, display names and the API-key set.
import type { MetricDescriptor, ProviderCatalog, ProviderDescriptor } from '../host/types';

export class ProviderCatalogView {
  readonly providers: readonly ProviderDescriptor[];
  private readonly byId = new Map<string, ProviderDescriptor>();
  private readonly metrics = new Map<string, MetricDescriptor>();
  private readonly apiKeyIds: ReadonlySet<string>;

  private constructor(catalog: ProviderCatalog) {
    this.providers = catalog.providers;
    this.apiKeyIds = new Set(catalog.apiKeyProviderIds ?? []);
  }

  // Fails with the text the page shows when an id repeats.
  static build(catalog: ProviderCatalog): { ok: true; view: ProviderCatalogView } | { ok: false; error: string } {
    const view = new ProviderCatalogView(catalog);
    for (const provider of catalog.providers) {
      if (view.byId.has(provider.id)) {
        return { ok: false, error: `Duplicate provider definition: ${provider.id}` };
      }
      view.byId.set(provider.id, provider);
      for (const metric of provider.metrics ?? []) {
        if (view.metrics.has(metric.id)) {
          return { ok: false, error: `Duplicate metric definition: ${metric.id}` };
        }
        view.metrics.set(metric.id, metric);
      }
    }
    return { ok: true, view };
  }

  static empty(): ProviderCatalogView {
    return new ProviderCatalogView({ providers: [], apiKeyProviderIds: [] });
  }

  provider(id: string): ProviderDescriptor | undefined {
    return this.byId.get(id);
  }

  metric(id: string): MetricDescriptor | undefined {
    return this.metrics.get(id);
  }

  displayName(id: string, providerNames: Record<string, string> | undefined): string {
    const custom = providerNames?.[id]?.trim();
    if (custom) return custom;
    return this.byId.get(id)?.displayName ?? id;
  }

  supportsSpend(id: string): boolean {
    return (this.byId.get(id)?.metrics ?? []).some((metric) => metric.source.kind === 'usage');
  }

  supportsApiKeyConfiguration(id: string): boolean {
    return this.apiKeyIds.has(id);
  }

  localUsageSourceNote(id: string): string {
    const provider = this.byId.get(id);
    if (provider?.localUsageSourceNote) return provider.localUsageSourceNote;
    return `From your ${provider?.displayName ?? id} usage history`;
  }
}
