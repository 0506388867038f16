// The Codex reset-credit detail: the credits by expiry, a confirmation step, the claim and its
// result line.
import { useEffect, useRef, useState } from 'preact/hooks';
import { resetText, type TimeFormat } from '../core/format';
import * as client from '../host/client';
import type { ResetClaimOutcome } from '../host/types';
import { parseTime } from './pace';

export type ExpirySeverity = 'normal' | 'warning' | 'critical';

export interface ResetEntry {
  id: string;
  expiry: string;
  number: number;
  severity: ExpirySeverity;
  relative: string | null;
  exact: string;
}

const TWO_DAYS_MS = 172_800_000;
const SEVEN_DAYS_MS = 604_800_000;

export function expirySeverity(expiry: string, now: number): ExpirySeverity {
  const at = parseTime(expiry);
  if (at === null) return 'normal';
  const left = at - now;
  return left <= TWO_DAYS_MS ? 'critical' : left <= SEVEN_DAYS_MS ? 'warning' : 'normal';
}

// A reset text without its leading "Resets" and a following " in ".
export function withoutResetsWord(text: string): string {
  if (text.startsWith('Resets in ')) return text.slice('Resets in '.length);
  if (text.startsWith('Resets ')) return text.slice('Resets '.length);
  return text;
}

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function sortedExpiries(expiries: readonly string[]): string[] {
  return [...expiries].sort(byText);
}

export function resetEntries(expiries: readonly string[], now: number, timeFormat: TimeFormat): ResetEntry[] {
  return sortedExpiries(expiries).map((expiry, i) => {
    if (parseTime(expiry) === null) {
      return { id: `${expiry}:${i}`, expiry, number: i + 1, severity: 'normal', relative: null, exact: 'Reset unavailable' };
    }
    const countdown = withoutResetsWord(resetText(expiry, now, 'countdown', timeFormat));
    const soon = countdown === 'soon';
    return {
      id: `${expiry}:${i}`,
      expiry,
      number: i + 1,
      severity: expirySeverity(expiry, now),
      relative: soon ? null : countdown,
      exact: soon ? 'Expiring soon' : withoutResetsWord(resetText(expiry, now, 'exact', timeFormat)),
    };
  });
}

export const RESULT_TEXT: Record<ResetClaimOutcome, string> = {
  success: 'Reset applied.',
  nothingToReset: 'No active limit needs resetting.',
  noCredit: 'This reset is no longer available.',
  failed: 'Could not use this reset. Try again.',
};

// The webview's random UUID; a time-and-random fallback where it is missing.
export function newRedeemRequestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export interface ResetCreditsDetailProps {
  title: string;
  count: number;
  expiries: readonly string[];
  now: number;
  timeFormat: TimeFormat;
  top: number;
  onEnter: () => void;
  onLeave: () => void;
  onDismiss: () => void;
  // The claim; the command client's by default.
  claim?: (expiresAt: string, redeemRequestId: string) => Promise<ResetClaimOutcome>;
}

export function ResetCreditsDetail(props: ResetCreditsDetailProps) {
  const { title, count, expiries, now, timeFormat, top } = props;
  const claim = props.claim ?? client.claimCodexResetCredit;
  const [confirming, setConfirming] = useState<string | null>(null);
  const [claiming, setClaiming] = useState<string | null>(null);
  const [result, setResult] = useState<{ expiry: string; outcome: ResetClaimOutcome } | null>(null);
  const [opener, setOpener] = useState<number | null>(null);
  const requestIds = useRef(new Map<string, string>());
  const root = useRef<HTMLDivElement>(null);
  const focusNext = useRef<string | null>(null);
  const live = useRef(true);
  // The newest state for the window key handler.
  const state = useRef({ confirming, claiming });
  state.current = { confirming, claiming };
  const latest = useRef(props);
  latest.current = props;

  const entries = resetEntries(expiries, now, timeFormat);

  useEffect(() => {
    const target = focusNext.current;
    focusNext.current = null;
    if (!target || !root.current) return;
    const element = target === 'popover' ? root.current : root.current.querySelector<HTMLElement>(target);
    element?.focus({ preventScroll: true });
  });

  const cancel = () => {
    if (state.current.claiming !== null || state.current.confirming === null) return;
    setConfirming(null);
    focusNext.current = opener === null ? null : `[data-reset-position="${opener}"] .reset-use`;
  };

  useEffect(() => {
    live.current = true;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (state.current.confirming !== null) {
        cancelRef.current();
      } else if (state.current.claiming === null) {
        latest.current.onDismiss();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      live.current = false;
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  const use = (entry: ResetEntry, position: number) => {
    if (claiming !== null) return;
    setConfirming(entry.expiry);
    setOpener(position);
    setResult(null);
    if (!requestIds.current.has(entry.expiry)) requestIds.current.set(entry.expiry, newRedeemRequestId());
    focusNext.current = `[data-reset-position="${position}"] .reset-cancel`;
  };

  const confirm = async (expiry: string) => {
    if (claiming !== null) return;
    const requestId = requestIds.current.get(expiry);
    if (!requestId) return;
    setClaiming(expiry);
    let outcome: ResetClaimOutcome;
    try {
      outcome = await claim(expiry, requestId);
    } catch {
      outcome = 'failed';
    }
    if (!live.current) return;
    if (outcome !== 'failed') requestIds.current.delete(expiry);
    setResult({ expiry, outcome });
    setClaiming(null);
    setConfirming(null);
    setOpener(null);
    focusNext.current = 'popover';
  };

  const busy = claiming !== null;
  const inside = () => root.current?.contains(document.activeElement) ?? false;
  return (
    <div
      ref={root}
      class="reset-credits-detail"
      role="dialog"
      tabIndex={-1}
      aria-label={`${title} details`}
      style={{ top: `${top}px` }}
      onPointerEnter={props.onEnter}
      onFocusIn={props.onEnter}
      onPointerLeave={() => {
        if (state.current.confirming === null && state.current.claiming === null && !inside()) props.onLeave();
      }}
    >
      {result && (
        <p class={result.outcome === 'failed' ? 'reset-result reset-result-error' : 'reset-result'} role="status">
          {RESULT_TEXT[result.outcome]}
        </p>
      )}
      <div class="reset-detail-body">
        {entries.length > 0 ? (
          <ol class="reset-timeline">
            {entries.map((entry, i) => (
              <li class="reset-entry-shell" key={entry.id} data-reset-position={i}>
                <div class="reset-rail" aria-hidden="true">
                  <span class={i === 0 ? 'reset-line reset-rail-hidden' : 'reset-line'} />
                  <span class={`reset-node reset-node--${entry.severity}`}>{entry.number}</span>
                  <span class={i === entries.length - 1 ? 'reset-line reset-rail-hidden' : 'reset-line'} />
                </div>
                <div class="reset-entry-content">
                  {confirming === entry.expiry && opener === i ? (
                    <div class="reset-confirm" role="group" aria-describedby={`reset-confirm-text-${i}`}>
                      <div id={`reset-confirm-text-${i}`}>
                        <strong>Use this reset?</strong>
                        <p>Immediately reset your usage limits. This can't be undone.</p>
                      </div>
                      <div class="reset-confirm-actions">
                        <button
                          type="button"
                          class="reset-confirm-primary"
                          disabled={busy}
                          onClick={() => void confirm(entry.expiry)}
                        >
                          {claiming === entry.expiry ? 'Resetting…' : 'Use reset'}
                        </button>
                        <button type="button" class="reset-cancel" disabled={busy} onClick={cancel}>
                          Cancel
                        </button>
                      </div>
                    </div>
                  ) : (
                    <div class="reset-entry">
                      <span class="reset-exact">{entry.exact}</span>
                      <span class="reset-trailing">
                        {entry.relative !== null && <span class="reset-relative">{entry.relative}</span>}
                        <button
                          type="button"
                          class="reset-use"
                          aria-label={`Use reset expiring ${entry.exact}`}
                          disabled={busy}
                          onClick={() => use(entry, i)}
                        >
                          Use
                        </button>
                      </span>
                    </div>
                  )}
                </div>
              </li>
            ))}
          </ol>
        ) : count > 0 ? (
          <div class="reset-empty">
            <strong>{`${count} available`}</strong>
            <span>Expiry times unavailable</span>
          </div>
        ) : (
          <p class="reset-empty">No rate limit resets available</p>
        )}
      </div>
    </div>
  );
}
