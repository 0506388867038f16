import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CALL_LIMIT_MS,
  NO_BRIDGE,
  createChannelBridge,
  installChannelBridge,
  type ChannelHost,
  type ChannelTransport,
  type WebChannelConstructor,
} from './channel-bridge';
import { NO_ANSWER } from './failure';

type Handler = (...args: never[]) => void;

// The shell's side as the QWebChannel client presents it: the "tallyfern" object, whose method
// calls are recorded and whose signals the test raises. Like qwebchannel.js, the channel's
// transport throws on a message it cannot place.
function fakeShell(options: { object?: boolean; ready?: boolean } = {}) {
  const calls: Array<{ method: string; args: unknown[] }> = [];
  const signals = new Map<string, Handler[]>();
  const signal = (name: string) => ({
    connect: (handler: Handler) => signals.set(name, [...(signals.get(name) ?? []), handler]),
  });
  const object: ChannelHost = {
    invoke: (name, args, callId) => calls.push({ method: 'invoke', args: [name, args, callId] }),
    operate: (operation, argument, callId) => calls.push({ method: 'operate', args: [operation, argument, callId] }),
    answered: signal('answered'),
    eventRaised: signal('eventRaised'),
  };
  const transport: ChannelTransport = { send: () => undefined, onmessage: null };
  const WebChannel: WebChannelConstructor = class {
    constructor(inner: ChannelTransport, ready: (channel: { objects: Record<string, unknown> }) => void) {
      inner.onmessage = (message) => {
        throw new TypeError(`no callback for ${String(message)}`);
      };
      if (options.ready !== false) {
        queueMicrotask(() => ready({ objects: options.object === false ? {} : { tallyfern: object } }));
      }
    }
  };
  const emit = (name: string, ...args: unknown[]) => {
    for (const handler of signals.get(name) ?? []) (handler as (...a: unknown[]) => void)(...args);
  };
  const lastId = () => calls.at(-1)?.args[2] as number;
  return {
    calls,
    transport,
    bridge: createChannelBridge(WebChannel, transport),
    answer: (callId: number, resolved: boolean, text: string) => emit('answered', callId, resolved, text),
    raise: (name: string, payload: string) => emit('eventRaised', name, payload),
    lastId,
    // Lets the channel come up and the call reach the shell.
    sent: () => vi.waitFor(() => expect(calls.length).toBeGreaterThan(0)),
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('calls', () => {
  it('settles with every form of answer: JSON values, plain text, sentences and error objects', async () => {
    const cases: Array<[boolean, string, 'resolves' | 'rejects', unknown]> = [
      [true, '{"usage":{}}', 'resolves', { usage: {} }],
      [true, 'null', 'resolves', null],
      [true, '"a JSON string"', 'resolves', 'a JSON string'],
      // Not JSON at all: the text as it came.
      [true, 'plain text', 'resolves', 'plain text'],
      [false, '"Command x not found"', 'rejects', { kind: 'failed', message: 'Command x not found' }],
      [false, 'plain refusal', 'rejects', { kind: 'failed', message: 'plain refusal' }],
      [
        false,
        '{"action":"Try again later.","code":"network","message":"No connection.","retryable":true}',
        'rejects',
        { kind: 'update', code: 'network', message: 'No connection.', action: 'Try again later.', retryable: true },
      ],
    ];
    for (const [resolved, text, outcome, value] of cases) {
      const shell = fakeShell();
      const call = shell.bridge.invoke('get_bootstrap_state', {});
      await shell.sent();
      shell.answer(shell.lastId(), resolved, text);
      await expect(call, text)[outcome].toEqual(value);
    }
  });

  it('sends the name, the arguments as JSON text and a call id of its own for each call', async () => {
    const shell = fakeShell();
    void shell.bridge.invoke('pair_phone', { serverUrl: 'https://sync.example', code: '123456' });
    void shell.bridge.invoke('get_log_path', {});
    await vi.waitFor(() => expect(shell.calls).toHaveLength(2));
    const [first, second] = shell.calls.map((c) => c.args);
    expect(first.slice(0, 2)).toEqual(['pair_phone', '{"serverUrl":"https://sync.example","code":"123456"}']);
    expect(second.slice(0, 2)).toEqual(['get_log_path', '{}']);
    expect(second[2]).not.toBe(first[2]);
  });

  it('gives each answer to its own call, whatever the order, and drops answers nobody waits for', async () => {
    const shell = fakeShell();
    const a = shell.bridge.invoke('get_app_settings', {});
    const b = shell.bridge.invoke('get_log_path', {});
    await vi.waitFor(() => expect(shell.calls).toHaveLength(2));
    const [idA, idB] = shell.calls.map((c) => c.args[2] as number);
    // An earlier document's call, and a second answer to one call.
    shell.answer(idA + idB, true, '"stray"');
    shell.answer(idB, true, '"/log"');
    shell.answer(idB, false, '"again"');
    shell.answer(idA, true, '{"settingsRevision":1}');
    await expect(b).resolves.toBe('/log');
    await expect(a).resolves.toEqual({ settingsRevision: 1 });
  });

  it('fails a call with no answer within its limit and drops the late answer', async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    const slow = shell.bridge.invoke('refresh_usage', {});
    const outcome = vi.fn();
    slow.then(outcome, outcome);
    await vi.advanceTimersByTimeAsync(CALL_LIMIT_MS - 1);
    expect(outcome).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toHaveBeenCalledWith({ kind: 'timeout', message: NO_ANSWER });
    shell.answer(shell.lastId(), true, '{"late":true}');
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome).toHaveBeenCalledTimes(1);

    // A call's own limit; an answer in time clears its timer.
    const long = shell.bridge.invoke('install_update', {}, CALL_LIMIT_MS * 4);
    await vi.advanceTimersByTimeAsync(CALL_LIMIT_MS * 2);
    shell.answer(shell.lastId(), false, '"Installer failed."');
    await expect(long).rejects.toEqual({ kind: 'failed', message: 'Installer failed.' });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fails every call when the channel has no host object or never comes up', async () => {
    await expect(fakeShell({ object: false }).bridge.invoke('get_log_path', {})).rejects.toEqual({
      kind: 'unavailable',
      message: NO_BRIDGE,
    });
    vi.useFakeTimers();
    const silent = fakeShell({ ready: false });
    const call = silent.bridge.scaleFactor();
    const checked = expect(call).rejects.toEqual({ kind: 'timeout', message: NO_ANSWER });
    await vi.advanceTimersByTimeAsync(CALL_LIMIT_MS);
    await checked;
    expect(silent.calls).toEqual([]);
  });

  it('keeps a message the channel cannot place inside the transport', async () => {
    const shell = fakeShell();
    void shell.bridge.invoke('get_log_path', {});
    await shell.sent();
    expect(() => shell.transport.onmessage?.('{"type":10,"id":7,"data":"old"}')).not.toThrow();
  });
});

describe('window operations and events', () => {
  it('sends each operation by name with its argument and settles with its answer', async () => {
    const shell = fakeShell();
    const cases: Array<[() => Promise<unknown>, string, string, string, unknown]> = [
      [() => shell.bridge.currentMonitor(), 'currentMonitor', '', 'null', null],
      [() => shell.bridge.scaleFactor(), 'scaleFactor', '', '1.5', 1.5],
      [() => shell.bridge.innerSize(), 'innerSize', '', '{"width":480,"height":1200}', { width: 480, height: 1200 }],
      [() => shell.bridge.startDragging(), 'startDragging', '', 'null', undefined],
      [() => shell.bridge.startResizeDragging('South'), 'startResizeDragging', 'South', 'null', undefined],
    ];
    for (const [run, operation, argument, answer, value] of cases) {
      const call = run();
      await vi.waitFor(() => expect(shell.calls.at(-1)?.args.slice(0, 2)).toEqual([operation, argument]));
      shell.answer(shell.lastId(), true, answer);
      await expect(call).resolves.toEqual(value);
    }
    const refused = shell.bridge.innerSize();
    await vi.waitFor(() => expect(shell.calls.at(-1)?.args[0]).toBe('innerSize'));
    shell.answer(shell.lastId(), false, '"That window operation is not permitted for this page."');
    await expect(refused).rejects.toEqual({
      kind: 'failed',
      message: 'That window operation is not permitted for this page.',
    });
  });

  it('delivers an event to its listeners once allowed, past a throwing one, until unsubscribed', async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    const seen: unknown[] = [];
    const first = shell.bridge.listen('usage-state', () => {
      throw new Error('listener fault');
    });
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    expect(shell.calls[0].args.slice(0, 2)).toEqual(['listen', 'usage-state']);
    shell.answer(shell.lastId(), true, 'true');
    await first;
    const second = shell.bridge.listen('usage-state', (payload) => seen.push(payload));
    await vi.waitFor(() => expect(shell.calls).toHaveLength(2));
    shell.answer(shell.lastId(), true, 'true');
    const unsubscribe = await second;

    shell.raise('usage-state', '{"providers":{}}');
    shell.raise('settings-state', '{}');
    expect(seen).toEqual([{ providers: {} }]);
    // The throwing listener's error is reported on its own, later.
    expect(() => vi.runOnlyPendingTimers()).toThrow('listener fault');
    unsubscribe();
    shell.raise('usage-state', '{"providers":{"a":{}}}');
    expect(seen).toHaveLength(1);
  });
});

describe('installing', () => {
  it('publishes a frozen bridge only inside the shell', () => {
    const shell = fakeShell();
    const WebChannel = class {
      constructor() {}
    } as unknown as WebChannelConstructor;
    const inShell = { qt: { webChannelTransport: shell.transport }, QWebChannel: WebChannel } as unknown as Window;
    installChannelBridge(inShell);
    const host = inShell.__TALLYFERN_HOST__;
    expect(host && Object.isFrozen(host)).toBe(true);
    installChannelBridge(inShell);
    expect(inShell.__TALLYFERN_HOST__).toBe(host);

    for (const plain of [{}, { qt: {} }, { qt: { webChannelTransport: shell.transport } }]) {
      const target = plain as unknown as Window;
      installChannelBridge(target);
      expect(target.__TALLYFERN_HOST__).toBeUndefined();
    }
  });
});
