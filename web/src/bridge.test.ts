import { describe, expect, it, vi } from 'vitest';
import { createBridge, httpTransport, nativeTransport } from './bridge';

type Globals = Parameters<typeof nativeTransport>[0];

// A stand-in for the shell's script-message handler: answers from a table of JSON texts
// and rejects unknown names the way the shell does.
function fakeShell(answers: Record<string, string>) {
  const posted: { cmd: string; args: Record<string, unknown> }[] = [];
  const globals: Globals = {
    __TARNVEL_WINDOW__: 'debug-console',
    webkit: {
      messageHandlers: {
        tarnvel: {
          postMessage(message: string) {
            const call = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
            posted.push(call);
            const answer = answers[call.cmd];
            return answer === undefined
              ? Promise.reject(`Command ${call.cmd} not found`)
              : Promise.resolve(answer);
          },
        },
      },
    },
  };
  return { globals, posted };
}

describe('native transport', () => {
  it('is absent outside the launcher', () => {
    expect(nativeTransport({})).toBeNull();
  });

  it('sends the command with its named arguments and parses the JSON answer', async () => {
    const shell = fakeShell({ get_app_version: '"0.4.0"', save_settings: 'null' });
    const bridge = createBridge(nativeTransport(shell.globals)!);
    await expect(bridge.invoke('get_app_version')).resolves.toBe('0.4.0');
    await expect(bridge.invoke('save_settings', { settings: { ramMb: 2048 } })).resolves.toBeNull();
    expect(shell.posted).toEqual([
      { cmd: 'get_app_version', args: {} },
      { cmd: 'save_settings', args: { settings: { ramMb: 2048 } } },
    ]);
  });

  it('rejects with the plain error text', async () => {
    const shell = fakeShell({});
    const bridge = createBridge(nativeTransport(shell.globals)!);
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('reports the window label the shell injected', () => {
    const bridge = createBridge(nativeTransport(fakeShell({}).globals)!);
    expect(bridge.currentWindowLabel()).toBe('debug-console');
  });

  it('subscribes once per event, delivers payloads and unsubscribes after the last handler', async () => {
    const shell = fakeShell({ 'shell:listen': 'null', 'shell:unlisten': 'null' });
    const bridge = createBridge(nativeTransport(shell.globals)!);
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await bridge.listen('launcher://log', first);
    const stopSecond = await bridge.listen('launcher://log', second);
    shell.globals.__deliver!('launcher://log', '"[app] hello"');
    shell.globals.__deliver!('minecraft://state', 'true');
    expect(first).toHaveBeenCalledWith('[app] hello');
    expect(second).toHaveBeenCalledTimes(1);

    stopFirst();
    stopFirst();
    shell.globals.__deliver!('launcher://log', '"again"');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    stopSecond();

    const cmds = shell.posted.map((call) => call.cmd);
    expect(cmds).toEqual(['shell:listen', 'shell:unlisten']);
    expect(shell.posted[0].args).toEqual({ event: 'launcher://log' });
  });

  it('hands a batch to the listeners in order, every delivery, before the call returns', async () => {
    const shell = fakeShell({ 'shell:listen': 'null', 'shell:unlisten': 'null' });
    const bridge = createBridge(nativeTransport(shell.globals)!);
    const seen: string[] = [];
    await bridge.listen<number>('launcher://progress', (n) => seen.push(`progress ${n}`));
    await bridge.listen<number>('launcher-progress', (n) => seen.push(`other ${n}`));
    await bridge.listen<string>('launcher://log', (line) => seen.push(`log ${line}`));
    // A record is sent twice under each name while "main" exists; every copy is kept.
    const events: [string, unknown][] = [];
    const expected: string[] = [];
    for (let i = 0; i < 3000; i++) {
      events.push(['launcher://log', `line ${i}`], ['launcher://progress', i], ['launcher-progress', i]);
      events.push(['launcher://progress', i], ['launcher-progress', i], ['not://listened', i]);
      expected.push(`log line ${i}`, `progress ${i}`, `other ${i}`, `progress ${i}`, `other ${i}`);
    }
    expect(shell.globals.__deliverBatch!(JSON.stringify(events))).toBe(events.length);
    expect(seen).toEqual(expected);
  });

  it('keeps delivering the rest of a batch when a listener throws or the batch is unreadable', async () => {
    const shell = fakeShell({ 'shell:listen': 'null' });
    const bridge = createBridge(nativeTransport(shell.globals)!);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await bridge.listen('x://y', (payload) => {
      if (payload === 2) throw new Error('boom');
      seen.push(payload);
    });
    shell.globals.__deliverBatch!('[["x://y",1],["x://y",2],["x://y",{"n":3}],[7,4],"junk"]');
    expect(seen).toEqual([1, { n: 3 }]);
    expect(shell.globals.__deliverBatch!('[["x://y",1')).toBe(0);
    expect(seen).toHaveLength(2);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it('drops the handler when the shell refuses the subscription', async () => {
    const shell = fakeShell({});
    const bridge = createBridge(nativeTransport(shell.globals)!);
    const handler = vi.fn();
    await expect(bridge.listen('x://y', handler)).rejects.toBe('Command shell:listen not found');
    shell.globals.__deliver!('x://y', '1');
    expect(handler).not.toHaveBeenCalled();
  });

  it('maps the window operations onto shell calls', async () => {
    const shell = fakeShell({
      'shell:windows': '["main","debug-console"]',
      'shell:show': 'null',
      'shell:set_focus': 'null',
      'shell:set_title': 'null',
      'shell:emit_to': 'null',
      'shell:create_window': 'null',
    });
    const bridge = createBridge(nativeTransport(shell.globals)!);
    expect((await bridge.getAllWindows()).map((w) => w.label)).toEqual(['main', 'debug-console']);
    expect(await bridge.getWindow('other')).toBeNull();
    const console_ = (await bridge.getWindow('debug-console'))!;
    await console_.show();
    await console_.setFocus();
    await console_.setTitle('Debug');
    await bridge.emitTo('debug-console', 'debug-console://sync', ['a']);
    await bridge.createWebviewWindow('extra', { url: 'index.html', width: 300 });
    expect(shell.posted.slice(3)).toEqual([
      { cmd: 'shell:show', args: { label: 'debug-console' } },
      { cmd: 'shell:set_focus', args: { label: 'debug-console' } },
      { cmd: 'shell:set_title', args: { label: 'debug-console', title: 'Debug' } },
      {
        cmd: 'shell:emit_to',
        args: { label: 'debug-console', event: 'debug-console://sync', payload: ['a'] },
      },
      { cmd: 'shell:create_window', args: { label: 'extra', options: { url: 'index.html', width: 300 } } },
    ]);
  });
});

describe('http transport', () => {
  class FakeEventSource {
    onmessage: ((message: MessageEvent<string>) => void) | null = null;
    constructor(readonly url: string) {}
    push(data: unknown) {
      this.onmessage?.({ data: JSON.stringify(data) } as MessageEvent<string>);
    }
  }

  function setup(answer: unknown) {
    const fetchFn = vi.fn(async () => new Response(JSON.stringify(answer)));
    let source: FakeEventSource | null = null;
    const transport = httpTransport('main', fetchFn as unknown as typeof fetch, (url) => {
      source = new FakeEventSource(url);
      return source as unknown as EventSource;
    });
    return { bridge: createBridge(transport), fetchFn, source: () => source! };
  }

  it('posts the call with the window label and unwraps the answer', async () => {
    const { bridge, fetchFn } = setup({ ok: true, value: '0.4.0' });
    await expect(bridge.invoke('get_app_version')).resolves.toBe('0.4.0');
    const [url, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/invoke');
    expect(JSON.parse(init.body as string)).toEqual({ cmd: 'get_app_version', args: {}, window: 'main' });
  });

  it('rejects with the error text', async () => {
    const { bridge } = setup({ ok: false, error: 'Command nope not found' });
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('sends window operations one after another, in the order made; commands at once', async () => {
    const pending: { cmd: string; answer: () => void }[] = [];
    const fetchFn = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((resolve) => {
          const { cmd } = JSON.parse(init.body as string) as { cmd: string };
          pending.push({ cmd, answer: () => resolve(new Response('{"ok":true,"value":null}')) });
        }),
    );
    const bridge = createBridge(httpTransport('main', fetchFn as unknown as typeof fetch, () => ({}) as EventSource));
    const sent = () => pending.map((request) => request.cmd).sort();
    const first = bridge.emitTo('debug-console', 'sync', 1);
    const second = bridge.emitTo('debug-console', 'sync', 2);
    void bridge.invoke('install_assembly');
    // The command goes out beside the first event; the second event waits for the first.
    await vi.waitFor(() => expect(sent()).toEqual(['install_assembly', 'shell:emit_to']));
    pending.find((request) => request.cmd === 'shell:emit_to')!.answer();
    await first;
    await vi.waitFor(() => expect(sent()).toEqual(['install_assembly', 'shell:emit_to', 'shell:emit_to']));
    const payloads = fetchFn.mock.calls
      .map(([, init]) => JSON.parse(init.body as string) as { cmd: string; args: { payload?: number } })
      .filter((body) => body.cmd === 'shell:emit_to')
      .map((body) => body.args.payload);
    expect(payloads).toEqual([1, 2]);
    pending.at(-1)!.answer();
    await second;
  });

  it('a failed window operation does not hold back the next one', async () => {
    let calls = 0;
    const fetchFn = vi.fn(async () => {
      calls += 1;
      return new Response(calls === 1 ? '{"ok":false,"error":"no such window"}' : '{"ok":true,"value":null}');
    });
    const bridge = createBridge(httpTransport('main', fetchFn as unknown as typeof fetch, () => ({}) as EventSource));
    const first = bridge.emitTo('gone', 'sync', 1);
    const second = bridge.emitTo('debug-console', 'sync', 2);
    await expect(first).rejects.toBe('no such window');
    await expect(second).resolves.toBeUndefined();
  });

  it('delivers events meant for every window or for this one only', async () => {
    const { bridge, source } = setup({ ok: true, value: null });
    const handler = vi.fn();
    await bridge.listen('launcher://progress', handler);
    expect(source().url).toBe('/events?window=main');
    source().push({ event: 'launcher://progress', window: null, payload: 1 });
    source().push({ event: 'launcher://progress', window: 'main', payload: 2 });
    source().push({ event: 'launcher://progress', window: 'debug-console', payload: 3 });
    source().push({ event: 'other', window: null, payload: 4 });
    expect(handler.mock.calls).toEqual([[1], [2]]);
  });
});
