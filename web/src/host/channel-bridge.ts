// The page's side of the shell's page channel, built on the QWebChannel client (qwebchannel.js)
// that the shell puts into the page: the channel's constructor, its "tallyfern" object, that
// object's signals and its methods. Every call carries a call id of this document and is
// answered once through the object's "answered" signal; a call that gets no answer within its
// time limit fails with NO_ANSWER, and an answer that comes later is dropped.
import type { HostBridge, ResizeDirection } from './bridge';
import { NO_ANSWER, failure, toFailure, type CommandFailure } from './failure';

export interface ChannelSignal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

// The object the shell publishes as "tallyfern" (shell/page_channel.hpp).
export interface ChannelHost {
  invoke(name: string, args: string, callId: number, sent: () => void): void;
  operate(operation: string, argument: string, callId: number, sent: () => void): void;
  answered: ChannelSignal<[callId: number, resolved: boolean, text: string]>;
  eventRaised: ChannelSignal<[name: string, payload: string]>;
}

export interface ChannelTransport {
  send(data: string): void;
  onmessage: ((message: unknown) => void) | null;
}

export type WebChannelConstructor = new (
  transport: ChannelTransport,
  ready: (channel: { objects: Record<string, unknown> }) => void,
) => unknown;

// The longest command, a full refresh, may wait for a running one: each is bounded at 120 s.
export const CALL_LIMIT_MS = 300_000;

export const NO_BRIDGE = 'Tallyfern event bridge is unavailable.';

interface Pending {
  resolve(value: unknown): void;
  reject(reason: CommandFailure): void;
  timer: ReturnType<typeof setTimeout>;
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// One transport serves the page across loads, so the channel's answers to an earlier
// document's method calls can arrive here. The client cannot place them and throws; they are
// dropped at the transport. Call ids start at a random point, so that the answers of an earlier
// document's calls do not meet this document's calls.
function guarded(transport: ChannelTransport): ChannelTransport {
  const inner: ChannelTransport = { send: (data) => transport.send(data), onmessage: null };
  transport.onmessage = (message) => {
    try {
      inner.onmessage?.(message);
    } catch {
      // A stray answer of an earlier document.
    }
  };
  return inner;
}

const firstCallId = () => Math.floor(Math.random() * 2 ** 40) + 1;

export function createChannelBridge(WebChannel: WebChannelConstructor, transport: ChannelTransport): HostBridge {
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let nextCall = firstCallId();

  const host = new Promise<ChannelHost>((resolve, reject) => {
    try {
      new WebChannel(guarded(transport), (channel) => {
        const object = channel.objects.tallyfern as ChannelHost | undefined;
        if (object) resolve(object);
        else reject(failure('unavailable', NO_BRIDGE));
      });
    } catch {
      reject(failure('unavailable', NO_BRIDGE));
    }
  }).then((object) => {
    object.answered.connect((callId, resolved, text) => {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      clearTimeout(call.timer);
      if (resolved) call.resolve(parse(text));
      else call.reject(toFailure(parse(text)));
    });
    object.eventRaised.connect((name, text) => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      const payload = parse(text);
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    });
    return object;
  });
  // A failed start is reported to each call.
  host.catch(() => undefined);

  // The limit counts from the call, so that a channel that never comes up fails the call too.
  const call = (send: (object: ChannelHost, callId: number) => void, limitMs: number) =>
    new Promise<unknown>((resolve, reject) => {
      const callId = nextCall++;
      const timer = setTimeout(() => {
        pending.delete(callId);
        reject(failure('timeout', NO_ANSWER));
      }, limitMs);
      pending.set(callId, { resolve, reject, timer });
      const fail = (reason: unknown) => {
        if (!pending.delete(callId)) return;
        clearTimeout(timer);
        reject(toFailure(reason, NO_BRIDGE));
      };
      host.then((object) => {
        if (!pending.has(callId)) return;
        try {
          send(object, callId);
        } catch {
          fail(failure('unavailable', NO_BRIDGE));
        }
      }, fail);
    });

  // The channel's own answer to a method call says nothing; the call's answer comes by signal.
  const sent = () => undefined;
  const operate = (operation: string, argument = '') =>
    call((object, callId) => object.operate(operation, argument, callId, sent), CALL_LIMIT_MS);

  return {
    invoke: (name, args, limitMs = CALL_LIMIT_MS) =>
      call(
        (object, callId) => object.invoke(String(name), JSON.stringify(args ?? {}), callId, sent),
        limitMs,
      ),
    listen: (event, handler) => {
      const name = String(event);
      return operate('listen', name).then(() => {
        let handlers = listeners.get(name);
        if (!handlers) listeners.set(name, (handlers = new Set()));
        const entry = (payload: unknown) => handler(payload);
        handlers.add(entry);
        return () => {
          listeners.get(name)?.delete(entry);
        };
      });
    },
    currentMonitor: () => operate('currentMonitor') as ReturnType<HostBridge['currentMonitor']>,
    scaleFactor: () => operate('scaleFactor') as Promise<number>,
    innerSize: () => operate('innerSize') as ReturnType<HostBridge['innerSize']>,
    startDragging: () => operate('startDragging').then(() => undefined),
    // Answered once the drag has ended.
    startResizeDragging: (direction: ResizeDirection) =>
      operate('startResizeDragging', String(direction)).then(() => undefined),
  };
}

declare global {
  interface Window {
    QWebChannel?: WebChannelConstructor;
    qt?: { webChannelTransport?: ChannelTransport };
  }
}

// Publishes the bridge as window.__TALLYFERN_HOST__ when the page runs inside the shell.
export function installChannelBridge(target: Window = window): void {
  const transport = target.qt?.webChannelTransport;
  if (target.__TALLYFERN_HOST__ || !transport || typeof target.QWebChannel !== 'function') return;
  Object.defineProperty(target, '__TALLYFERN_HOST__', {
    value: Object.freeze(createChannelBridge(target.QWebChannel, transport)),
    writable: false,
    configurable: false,
  });
}
