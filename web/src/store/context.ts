// What an action module of the store works with.

import type { LauncherApi } from '../api/launcherApi';
import type { Language, LauncherSettings, NewsItem, ServerProfile } from '../api/types';
import type { SetState } from './createStore';
import type { NoticeSlot } from './notices';
import type { ProgressGate } from './progressGate';
import type { LauncherStoreState } from './types';

export interface StoreContext {
  api: LauncherApi;
  get: () => LauncherStoreState;
  set: SetState<LauncherStoreState>;
  notices: NoticeSlot;
  // Which back-end progress records may still show.
  progressGate: ProgressGate;
  // Stamps one line and keeps the last 80.
  pushDebugLine(text: string): void;
  // The language of notices, progress and Discord texts: that of the stored settings.
  language(): Language;
  // Settings, news and servers, asked for all at once. A failed news request gives an
  // empty list: news is not worth locking the player out of the launcher.
  loadContent(): Promise<{ settings: LauncherSettings; news: NewsItem[]; assemblies: ServerProfile[] }>;
}
