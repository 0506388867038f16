// Copying a provider's card or the total-spend card to the clipboard as a drawn image, with the
// card's visible text as the fallback; the pill tells it went through.
import { ProviderCatalogView } from '../dashboard/catalog-view';
import type { AppSettings, JsonObject, ProviderCatalog, ProviderLayout, ProviderSnapshot, UsageState } from '../host/types';
import { copyCanvas, drawProviderImage, drawTotalImage, type TotalImageInput } from './share-images';
import { buildShareRows } from './share-rows';
import { PROVIDER_SHARE_FAILED, TOTAL_SHARE_FAILED } from './shell-texts';

export interface ShareHost {
  settings: () => JsonObject | undefined;
  usage: () => UsageState;
  catalog: () => ProviderCatalog;
  now: () => number;
  displayName: (providerId: string) => string;
  setNotice: (message: string) => void;
  showPill: (text: string) => void;
}

const visibleText = (card: HTMLElement) => (card.innerText ?? card.textContent ?? '').trim();

export class ShareActions {
  constructor(private readonly host: ShareHost) {}

  private async copyImage(draw: () => HTMLCanvasElement, fallbackText: string): Promise<void> {
    await copyCanvas(draw(), fallbackText);
    this.host.showPill('Copied to clipboard');
  }

  // Needs the settings, the provider's card on the page, its snapshot and its layout.
  shareProvider(id: string): void {
    const { host } = this;
    const current = host.settings() as unknown as AppSettings | undefined;
    const card = [...document.querySelectorAll<HTMLElement>('[data-provider-id]')].find(
      (element) => element.dataset.providerId === id,
    );
    const snapshot = host.usage().providers[id]?.snapshot as unknown as ProviderSnapshot | null | undefined;
    const layout = current?.providers.find((entry: ProviderLayout) => entry.id === id);
    const built = ProviderCatalogView.build(host.catalog());
    if (!current || !card || !snapshot || !layout || !built.ok) return;
    const name = host.displayName(id);
    const fallback = `${name}\n${visibleText(card)}`;
    this.copyImage(
      () =>
        drawProviderImage({
          providerId: id,
          displayName: name,
          plan: snapshot.plan,
          rows: buildShareRows(built.view, snapshot, layout, current, host.now()),
        }),
      fallback,
    ).catch(() => host.setNotice(PROVIDER_SHARE_FAILED));
  }

  // Answers whether the total-spend card was copied.
  async shareTotal(input: TotalImageInput): Promise<boolean> {
    const card = document.querySelector<HTMLElement>('[data-total-spend]');
    if (!this.host.settings() || !card) return false;
    try {
      await this.copyImage(() => drawTotalImage(input), visibleText(card));
      return true;
    } catch {
      this.host.setNotice(TOTAL_SHARE_FAILED);
      return false;
    }
  }
}
