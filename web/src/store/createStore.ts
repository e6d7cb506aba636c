// A small observable state container: setting merges members shallowly, a function gets
// the current state, a set that changes no member notifies nobody.

export type SetState<S> = (update: Partial<S> | ((state: S) => Partial<S>)) => void;

export interface Store<S> {
  getState(): S;
  setState: SetState<S>;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: (set: SetState<S>, get: () => S) => S): Store<S> {
  let state: S;
  const listeners = new Set<() => void>();

  const getState = () => state;
  const setState: SetState<S> = (update) => {
    const partial = typeof update === 'function' ? update(state) : update;
    if ((partial as unknown) === state) return;
    const changed = Object.keys(partial).some(
      (key) => !Object.is(state[key as keyof S], partial[key as keyof S]),
    );
    if (!changed) return;
    state = { ...state, ...partial };
    for (const listener of [...listeners]) listener();
  };
  state = initial(setState, getState);

  return {
    getState,
    setState,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
