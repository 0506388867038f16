// Every subscription to a core event goes into one set: the set keeps each established
// subscription's unsubscribe operation, runs its failure action once for the first subscription
// that fails, and unsubscribes everything, once, when disposed.
import type { Unsubscribe } from '../host/client';

export class SubscriptionSet {
  private readonly unsubscribes: Unsubscribe[] = [];
  private disposed = false;
  private failed = false;

  constructor(private readonly onFailure: () => void) {}

  add(subscription: Promise<Unsubscribe>): void {
    subscription.then(
      (unsubscribe) => {
        if (this.disposed) {
          unsubscribe();
        } else {
          this.unsubscribes.push(unsubscribe);
        }
      },
      () => {
        if (this.disposed || this.failed) {
          return;
        }
        this.failed = true;
        this.onFailure();
      },
    );
  }

  dispose(): void {
    if (this.disposed) {
      return;
    }
    this.disposed = true;
    for (const unsubscribe of this.unsubscribes.splice(0)) {
      unsubscribe();
    }
  }
}
