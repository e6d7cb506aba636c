// A batch of events from the shell costs the page one render, not one per event: the
// bridge hands the whole batch to the listeners within one task and React batches the
// store updates of one task.
import { Profiler, useSyncExternalStore } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { createBridge, nativeTransport } from './bridge';
import { createStore } from './store/createStore';

type Globals = Parameters<typeof nativeTransport>[0];

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('a batch of events on the page', () => {
  const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  afterEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
  });

  it('renders once and shows the newest record', async () => {
    // Rendered as in the launcher, outside any test batching.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    const globals: Globals = {
      webkit: { messageHandlers: { tarnvel: { postMessage: () => Promise.resolve('null') } } },
    };
    const bridge = createBridge(nativeTransport(globals)!);
    const store = createStore<{ percent: number; lines: number }>(() => ({ percent: 0, lines: 0 }));
    await bridge.listen<number>('launcher://progress', (percent) =>
      store.setState((state) => ({ percent, lines: state.lines + 1 })),
    );

    let renders = 0;
    function Card() {
      const percent = useSyncExternalStore(store.subscribe, () => store.getState().percent);
      return <span>{percent}%</span>;
    }
    const host = document.createElement('div');
    const root = createRoot(host);
    root.render(
      <Profiler id="card" onRender={() => (renders += 1)}>
        <Card />
      </Profiler>,
    );
    await nextTask();
    const mounted = renders;

    const events = Array.from({ length: 500 }, (_, i) => ['launcher://progress', i + 1]);
    globals.__deliverBatch!(JSON.stringify(events));
    await nextTask();
    expect(store.getState().lines).toBe(500);
    expect(host.textContent).toBe('500%');
    expect(renders - mounted).toBe(1);
    root.unmount();
  });
});
