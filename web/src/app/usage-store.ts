// The page's one owner of the usage state. The core sends every change of it as a usage-state
// event, in order, so the newest event is the newest state the page knows. An answer that carries
// a usage state (a refresh's result, the bootstrap) was made at some moment after its request went
// out; it lands only when no event has landed since then: such an event, or one that follows it,
// already carries that state or a newer one, so a slow answer never replaces a newer state.
// Answers to overlapping requests land in arrival order.
import { computed, signal } from '@preact/signals';
import * as client from '../host/client';
import type { UsageState } from '../host/types';
import { REFRESH_FAILED } from './shell-texts';

export const EMPTY_USAGE: UsageState = { providers: {}, lastFullRefreshAt: null };

export class UsageStore {
  readonly state = signal<UsageState>(EMPTY_USAGE);
  readonly anyRefreshing = computed(() => Object.values(this.state.value.providers).some((p) => p.refreshing));
  private events = 0;

  constructor(
    private readonly onError: (message: string) => void,
    private readonly displayName: (providerId: string) => string,
  ) {}

  // A usage-state event of the core.
  acceptEvent(next: UsageState): void {
    this.events += 1;
    this.state.value = next;
  }

  // Called when a request goes out; the returned function lands its answer's usage state.
  beginRequest(): (answer: UsageState) => void {
    const seen = this.events;
    return (answer) => {
      if (this.events === seen) this.state.value = answer;
    };
  }

  // Skipped while any provider refreshes; marks every provider refreshing until the answer lands.
  refreshAll(): void {
    if (this.anyRefreshing.peek()) return;
    const ids = Object.keys(this.state.peek().providers);
    this.mark(ids, true);
    const land = this.beginRequest();
    client.refreshUsage().then(land, () => {
      this.mark(ids, false);
      this.onError(REFRESH_FAILED);
    });
  }

  // Skipped for a provider the usage does not know or that already refreshes.
  refreshProvider(providerId: string): Promise<void> {
    const state = this.state.peek().providers[providerId];
    if (!state || state.refreshing) return Promise.resolve();
    this.mark([providerId], true);
    const land = this.beginRequest();
    return client.refreshProviderUsage(providerId).then(land, () => {
      this.mark([providerId], false);
      this.onError(`${this.displayName(providerId)} usage could not be refreshed.`);
    });
  }

  private mark(ids: string[], refreshing: boolean): void {
    const providers = { ...this.state.peek().providers };
    for (const id of ids) if (providers[id]) providers[id] = { ...providers[id], refreshing };
    this.state.value = { ...this.state.peek(), providers };
  }
}
