export { createLauncherStore, initialLauncherState, launcherStore, type LauncherStore } from './launcherStore';
export {
  LauncherProvider,
  useLauncherApi,
  useLauncherLanguage,
  useLauncherStore,
  useLauncherStoreApi,
} from './hooks';
export type { LastCredentials, LauncherActions, LauncherState, LauncherStoreState, Notice } from './types';
