import { describe, expect, it } from 'vitest';
import { SubscriptionSet } from './subscription_set';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('SubscriptionSet', () => {
  it('runs the failure action once for the first failing subscription', async () => {
    let failures = 0;
    const set = new SubscriptionSet(() => failures++);
    set.add(Promise.reject('no bridge'));
    set.add(Promise.reject('no bridge'));
    await settle();
    expect(failures).toBe(1);
  });

  it('unsubscribes everything once on dispose, and a late subscription at once', async () => {
    const removed: string[] = [];
    const set = new SubscriptionSet(() => undefined);
    const late = deferred<() => void>();
    set.add(Promise.resolve(() => removed.push('early')));
    set.add(late.promise);
    await settle();
    set.dispose();
    set.dispose();
    expect(removed).toEqual(['early']);
    late.resolve(() => removed.push('late'));
    await settle();
    expect(removed).toEqual(['early', 'late']);
  });

  it('does not report a failure that arrives after disposal', async () => {
    let failures = 0;
    const set = new SubscriptionSet(() => failures++);
    const pending = deferred<() => void>();
    set.add(pending.promise);
    set.dispose();
    pending.reject('gone');
    await settle();
    expect(failures).toBe(0);
  });
});
