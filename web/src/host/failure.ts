// The one failure form of every call to the core and of the page's own refusals: a kind the page
// can act on and a whole sentence for the user.

export type FailureKind =
  // The core's own failure sentence.
  | 'failed'
  // An update command's failure: `code`, `action` and `retryable` come with it.
  | 'update'
  // No shell, or the shell's channel could not be reached.
  | 'unavailable'
  // No answer within the call's time limit.
  | 'timeout'
  // A queued change that newer state overtook before it could start.
  | 'superseded';

export interface CommandFailure {
  kind: FailureKind;
  message: string;
  code?: string;
  action?: string;
  retryable?: boolean;
}

export const NO_SHELL = 'Tallyfern backend is unavailable.';
export const NO_ANSWER = 'Tallyfern did not answer in time. Try again.';
const NO_REASON = 'The command failed without giving a reason.';

const KINDS: ReadonlySet<string> = new Set<FailureKind>(['failed', 'update', 'unavailable', 'timeout', 'superseded']);

export function failure(kind: FailureKind, message: string): CommandFailure {
  return { kind, message };
}

export function isCommandFailure(value: unknown): value is CommandFailure {
  if (typeof value !== 'object' || value === null) return false;
  const { kind, message } = value as { kind?: unknown; message?: unknown };
  return typeof kind === 'string' && KINDS.has(kind) && typeof message === 'string';
}

// Any rejection in the failure form: the core's sentence, an update command's error object, or
// the fallback sentence for anything else. A failure that came without a reason takes the
// fallback of whoever handles it later.
export function toFailure(value: unknown, fallback: string = NO_REASON): CommandFailure {
  if (isCommandFailure(value)) {
    return value.message === NO_REASON && fallback !== NO_REASON ? { ...value, message: fallback } : value;
  }
  if (typeof value === 'string') return failure('failed', value !== '' ? value : fallback);
  if (typeof value === 'object' && value !== null) {
    const { code, message, action, retryable } = value as Record<string, unknown>;
    const text = typeof message === 'string' && message !== '' ? message : fallback;
    if (typeof code === 'string') {
      return {
        kind: 'update',
        message: text,
        code,
        ...(typeof action === 'string' ? { action } : {}),
        ...(typeof retryable === 'boolean' ? { retryable } : {}),
      };
    }
    return failure('failed', text);
  }
  return failure('failed', fallback);
}

// The sentence to show for a rejection.
export function failureMessage(value: unknown, fallback: string = NO_REASON): string {
  return toFailure(value, fallback).message;
}
