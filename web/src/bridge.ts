// The page's only way to the back end: command calls, events and the few window
// operations the shell grants. Inside the launcher the shell's script-message handler
// carries the calls; when the page is served over plain HTTP (the test bridge host) the
// same calls go through `POST /invoke` and the events arrive from `GET /events`.

export type UnlistenFn = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  setTitle(title: string): Promise<void>;
}

export interface WebviewWindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  visible?: boolean;
  focus?: boolean;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  currentWindowLabel(): string;
  getAllWindows(): Promise<WindowHandle[]>;
  getWindow(label: string): Promise<WindowHandle | null>;
  createWebviewWindow(label: string, options?: WebviewWindowOptions): Promise<WindowHandle>;
}

// How calls leave the page and how events come back.
export interface Transport {
  readonly label: string;
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Starts event delivery; `deliver` gets every event meant for this window, and the
  // events of one batch in one task, oldest first, so the page renders once per batch.
  start(deliver: (event: string, payload: unknown) => void): void;
}

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface NativeGlobals {
  webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  __TARNVEL_WINDOW__?: string;
  __deliver?: (event: string, payloadJson: string) => void;
  // The shell's usual way: `[[name, payload], ...]` as one JSON text, oldest first.
  __deliverBatch?: (eventsJson: string) => number;
}

const MESSAGE_HANDLER = 'tarnvel';

// Errors cross the bridge as plain text; keep them that way for the page.
function errorString(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function parseAnswer(text: unknown): unknown {
  if (typeof text !== 'string' || text === '') return null;
  return JSON.parse(text);
}

export function nativeTransport(globals: NativeGlobals): Transport | null {
  const handler = globals.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (!handler) return null;
  return {
    label: globals.__TARNVEL_WINDOW__ ?? 'main',
    call(cmd, args) {
      return handler.postMessage(JSON.stringify({ cmd, args })).then(parseAnswer, (reason) => {
        throw errorString(reason);
      });
    },
    start(deliver) {
      globals.__deliver = (event, payloadJson) => deliver(event, parseAnswer(payloadJson));
      globals.__deliverBatch = (eventsJson) => {
        let events: unknown;
        try {
          events = JSON.parse(eventsJson);
        } catch (error) {
          console.error('[bridge] unreadable event batch', error);
          return 0;
        }
        if (!Array.isArray(events)) return 0;
        for (const event of events) {
          if (Array.isArray(event) && typeof event[0] === 'string') deliver(event[0], event[1]);
        }
        return events.length;
      };
    },
  };
}

interface InvokeAnswer {
  ok: boolean;
  value?: unknown;
  error?: string;
}

export function httpTransport(
  label: string,
  fetchFn: typeof fetch,
  makeEventSource: (url: string) => EventSource,
): Transport {
  const post = async (cmd: string, args: Record<string, unknown>) => {
    const response = await fetchFn('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, window: label }),
    });
    const answer = (await response.json()) as InvokeAnswer;
    if (!answer.ok) throw answer.error ?? 'unknown error';
    return answer.value ?? null;
  };
  // The shell's message handler takes a page's window operations one after another, so
  // the events this page sends arrive in the order it sent them (the debug console shows
  // the last state it got). Parallel requests can overtake each other, so these wait for
  // the one before; commands, which may run for minutes, do not.
  let shellQueue: Promise<unknown> = Promise.resolve();
  return {
    label,
    call(cmd, args) {
      if (!cmd.startsWith('shell:')) return post(cmd, args);
      const send = () => post(cmd, args);
      const result = shellQueue.then(send, send);
      shellQueue = result.catch(() => undefined);
      return result;
    },
    start(deliver) {
      // The host streams this window's events only; the check below keeps it that way.
      const source = makeEventSource(`/events?window=${encodeURIComponent(label)}`);
      source.onmessage = (message: MessageEvent<string>) => {
        const event = JSON.parse(message.data) as {
          event: string;
          window: string | null;
          payload: unknown;
        };
        if (event.window === null || event.window === label) deliver(event.event, event.payload);
      };
    },
  };
}

export function createBridge(transport: Transport): Bridge {
  const handlers = new Map<string, Set<EventHandler>>();
  let started = false;

  const deliver = (event: string, payload: unknown) => {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`[bridge] listener of ${event} failed`, error);
      }
    }
  };

  const call = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    transport.call(cmd, args) as Promise<T>;

  const windowHandle = (label: string): WindowHandle => ({
    label,
    show: () => call<void>('shell:show', { label }).then(() => undefined),
    setFocus: () => call<void>('shell:set_focus', { label }).then(() => undefined),
    setTitle: (title: string) => call<void>('shell:set_title', { label, title }).then(() => undefined),
  });

  const bridge: Bridge = {
    invoke: call,

    async listen<T>(event: string, handler: EventHandler<T>) {
      if (!started) {
        transport.start(deliver);
        started = true;
      }
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      const first = set.size === 0;
      const entry = handler as EventHandler;
      set.add(entry);
      if (first) {
        try {
          await call('shell:listen', { event });
        } catch (error) {
          set.delete(entry);
          if (set.size === 0) handlers.delete(event);
          throw error;
        }
      }
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        const current = handlers.get(event);
        if (!current) return;
        current.delete(entry);
        if (current.size === 0) {
          handlers.delete(event);
          call('shell:unlisten', { event }).catch(() => undefined);
        }
      };
    },

    async emitTo(label, event, payload = null) {
      await call('shell:emit_to', { label, event, payload });
    },

    currentWindowLabel: () => transport.label,

    async getAllWindows() {
      const labels = await call<string[]>('shell:windows');
      return labels.map(windowHandle);
    },

    async getWindow(label) {
      const labels = await call<string[]>('shell:windows');
      return labels.includes(label) ? windowHandle(label) : null;
    },

    async createWebviewWindow(label, options = {}) {
      await call('shell:create_window', { label, options });
      return windowHandle(label);
    },
  };
  return bridge;
}

function defaultTransport(): Transport {
  const native = nativeTransport(window as unknown as NativeGlobals);
  if (native) return native;
  const label = new URLSearchParams(window.location.search).get('window') ?? 'main';
  return httpTransport(label, window.fetch.bind(window), (url) => new EventSource(url));
}

let shared: Bridge | null = null;

export function bridge(): Bridge {
  shared ??= createBridge(defaultTransport());
  return shared;
}

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) =>
  bridge().invoke<T>(cmd, args);
export const listen = <T = unknown>(event: string, handler: EventHandler<T>) =>
  bridge().listen<T>(event, handler);
export const emitTo = (label: string, event: string, payload?: unknown) =>
  bridge().emitTo(label, event, payload);
export const getCurrentWindowLabel = () => bridge().currentWindowLabel();
export const getAllWindows = () => bridge().getAllWindows();
export const getWindow = (label: string) => bridge().getWindow(label);
export const createWebviewWindow = (label: string, options?: WebviewWindowOptions) =>
  bridge().createWebviewWindow(label, options);
