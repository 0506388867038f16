import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { ResetClaimOutcome } from '../host/types';
import { ResetCreditsDetail, resetEntries, type ResetCreditsDetailProps } from './reset-credits';
import { testRoot } from './fixtures/root';
import { FIXTURE_NOW } from './fixtures/states';

const { root, show: draw } = testRoot();

const inHours = (h: number) => new Date(FIXTURE_NOW + h * 3_600_000).toISOString();

function detail(overrides: Partial<ResetCreditsDetailProps>): ResetCreditsDetailProps {
  return {
    title: 'Rate Limit Resets',
    count: 2,
    expiries: [inHours(72), inHours(24)],
    now: FIXTURE_NOW,
    timeFormat: 'twentyFourHour',
    top: 40,
    onEnter: vi.fn(),
    onLeave: vi.fn(),
    onDismiss: vi.fn(),
    claim: vi.fn(() => Promise.resolve<ResetClaimOutcome>('success')),
    ...overrides,
  };
}

const show = (p: ResetCreditsDetailProps) => draw(<ResetCreditsDetail {...p} />);
const buttons = (label: string) => [...root.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent === label);
const escape = () =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });

describe('reset credit entries', () => {
  it('orders by expiry, keeps equal expiries apart and reads a near one as Expiring soon', () => {
    const entries = resetEntries([inHours(200), inHours(0.05), inHours(200), 'bad'], FIXTURE_NOW, 'system');
    expect(entries.map((e) => e.number)).toEqual([1, 2, 3, 4]);
    expect(entries[0].exact).toBe('Expiring soon');
    expect(entries[0].relative).toBeNull();
    expect(entries[0].severity).toBe('critical');
    expect(entries[1].id).not.toBe(entries[2].id);
    expect(entries[1].relative).toBe('8d 8h');
    expect(entries[1].severity).toBe('normal');
    expect(entries[3]).toMatchObject({ exact: 'Reset unavailable', severity: 'normal', relative: null });
  });
});

describe('reset credit detail', () => {
  it('moves the confirmation to another entry and claims with one request id per credit', async () => {
    const claim = vi.fn((_at: string, _id: string) => Promise.resolve<ResetClaimOutcome>('failed'));
    const p = detail({ claim });
    await show(p);
    expect(root.querySelectorAll('.reset-node')).toHaveLength(2);
    await act(() => buttons('Use')[0].click());
    expect(root.querySelectorAll('.reset-confirm')).toHaveLength(1);
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(() => buttons('Use')[0].click());
    // The confirmation now belongs to the second entry.
    expect(root.querySelector('[data-reset-position="1"] .reset-confirm')).not.toBeNull();
    expect(root.querySelector('[data-reset-position="0"] .reset-confirm')).toBeNull();
    await act(async () => buttons('Use reset')[0].click());
    expect(root.querySelector('.reset-result')?.textContent).toBe('Could not use this reset. Try again.');
    expect(root.querySelector('.reset-result')?.className).toBe('reset-result reset-result-error');
    expect(document.activeElement).toBe(root.querySelector('.reset-credits-detail'));
    // A failed claim keeps the request id for the retry.
    await act(() => buttons('Use')[1].click());
    await act(async () => buttons('Use reset')[0].click());
    expect(claim.mock.calls[0][0]).toBe(inHours(72));
    expect(claim.mock.calls[1][1]).toBe(claim.mock.calls[0][1]);
  });

  it('counts a rejected claim as failed', async () => {
    await show(detail({ claim: () => Promise.reject('Codex is not enabled.') }));
    await act(() => buttons('Use')[0].click());
    await act(async () => buttons('Use reset')[0].click());
    expect(root.querySelector('.reset-result')?.textContent).toBe('Could not use this reset. Try again.');
  });

  it('holds Escape, Cancel and the pointer while Resetting…', async () => {
    let answer: (outcome: ResetClaimOutcome) => void = () => undefined;
    const p = detail({ claim: () => new Promise((resolve) => (answer = resolve)) });
    await show(p);
    await act(() => buttons('Use')[0].click());
    await act(() => buttons('Use reset')[0].click());
    expect(buttons('Resetting…')).toHaveLength(1);
    await escape();
    await act(() => buttons('Cancel')[0].click());
    await act(() => {
      root.querySelector('.reset-credits-detail')?.dispatchEvent(new Event('pointerleave'));
    });
    expect(buttons('Resetting…')).toHaveLength(1);
    expect(p.onDismiss).not.toHaveBeenCalled();
    expect(p.onLeave).not.toHaveBeenCalled();
    await act(async () => answer('nothingToReset'));
    expect(root.querySelector('.reset-result')?.textContent).toBe('No active limit needs resetting.');
    await escape();
    expect(p.onDismiss).toHaveBeenCalledTimes(1);
  });

  it('cancels a confirmation with Escape and returns focus to its Use button', async () => {
    const p = detail({});
    await show(p);
    await act(() => buttons('Use')[1].click());
    await escape();
    expect(root.querySelector('.reset-confirm')).toBeNull();
    expect(document.activeElement).toBe(buttons('Use')[1]);
    expect(p.onDismiss).not.toHaveBeenCalled();
  });

  it('shows the count without expiries, and the empty line without credits', async () => {
    await show(detail({ expiries: [], count: 2 }));
    expect(root.querySelector('.reset-empty')?.textContent).toBe('2 availableExpiry times unavailable');
    await show(detail({ expiries: [], count: 0 }));
    expect(root.querySelector('.reset-empty')?.textContent).toBe('No rate limit resets available');
  });
});
