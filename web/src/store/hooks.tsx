import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import { launcherApi, type LauncherApi } from '../api/launcherApi';
import type { Language } from '../api/types';
import { normalizeLanguage } from '../i18n';
import { launcherStore, type LauncherStore } from './launcherStore';
import type { LauncherStoreState } from './types';

interface Launcher {
  store: LauncherStore;
  api: LauncherApi;
}

const LauncherContext = createContext<Launcher>({ store: launcherStore, api: launcherApi });

// Tests hand in a store and an api of their own; the page uses the global ones.
export function LauncherProvider({ store, api, children }: Launcher & { children: ReactNode }) {
  return <LauncherContext.Provider value={{ store, api }}>{children}</LauncherContext.Provider>;
}

const identity = (state: LauncherStoreState) => state;

// Reads the store and renders again when the selected value changes. Select single
// members (or the whole state): a selector that builds a new object each call would
// render for ever.
export function useLauncherStore(): LauncherStoreState;
export function useLauncherStore<T>(selector: (state: LauncherStoreState) => T): T;
export function useLauncherStore<T>(
  selector: (state: LauncherStoreState) => T = identity as (state: LauncherStoreState) => T,
): T {
  const { store } = useContext(LauncherContext);
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

export function useLauncherStoreApi(): LauncherStore {
  return useContext(LauncherContext).store;
}

export function useLauncherApi(): LauncherApi {
  return useContext(LauncherContext).api;
}

// The language of the launcher frame, the sign-in view, the notices, the progress card
// and the Discord texts: that of the stored settings, Russian until they are loaded.
export function useLauncherLanguage(): Language {
  return useLauncherStore((state) => normalizeLanguage(state.settings?.language));
}
