// The page's one store per window. Every view reads it through the hooks in ./hooks;
// every back-end call goes through the api client.

import { launcherApi, type LauncherApi } from '../api/launcherApi';
import { progressDebugLine, withDebugLine } from './debugLines';
import { normalizeLanguage } from '../i18n';
import { launchActions } from './actions/launch';
import { authActions } from './actions/auth';
import { bootActions } from './actions/boot';
import { settingsActions } from './actions/settings';
import type { StoreContext } from './context';
import { createStore, type Store } from './createStore';
import { createNoticeSlot } from './notices';
import { createProgressGate } from './progressGate';
import type { LauncherState, LauncherStoreState } from './types';

export const initialLauncherState: LauncherState = {
  session: null,
  profile: null,
  lastCredentials: null,
  news: [],
  assemblies: [],
  selectedProfile: null,
  settings: null,
  progress: null,
  debugLines: [],
  isBooting: true,
  isAuthLoading: false,
  isLaunching: false,
  error: null,
  notice: null,
  isGameRunning: false,
};

export interface LauncherStoreOptions {
  api: LauncherApi;
  now?: () => Date;
}

export type LauncherStore = Store<LauncherStoreState>;

export function createLauncherStore({ api, now = () => new Date() }: LauncherStoreOptions): LauncherStore {
  return createStore<LauncherStoreState>((set, get) => {
    const pushDebugLine = (text: string) =>
      set((state) => ({ debugLines: withDebugLine(state.debugLines, text, now()) }));
    const progressGate = createProgressGate();

    const ctx: StoreContext = {
      api,
      get,
      set,
      notices: createNoticeSlot((notice) => set({ notice })),
      progressGate,
      pushDebugLine,
      language: () => normalizeLanguage(get().settings?.language),
      async loadContent() {
        const [settings, news, assemblies] = await Promise.all([
          api.getSettings(),
          api.getNews().catch((error: unknown) => {
            console.warn('[launcher.store] news unavailable', error);
            return [];
          }),
          api.getAssemblies(),
        ]);
        return { settings, news, assemblies };
      },
    };

    return {
      ...initialLauncherState,

      selectProfile: (server) => set({ selectedProfile: server }),
      handleLauncherProgress(progress) {
        // Each record once, however many times and ways it arrives, and never the past.
        if (!progressGate.admit(progress)) return false;
        set((state) => ({
          debugLines: withDebugLine(state.debugLines, progressDebugLine(progress), now()),
          progress,
        }));
        return true;
      },
      clearProgress: () => set({ progress: null }),
      appendDebugLine: pushDebugLine,
      setGameRunning: (running) => set({ isGameRunning: running }),

      ...bootActions(ctx),
      ...authActions(ctx),
      ...settingsActions(ctx),
      ...launchActions(ctx),
    };
  });
}

export const launcherStore: LauncherStore = createLauncherStore({ api: launcherApi });
