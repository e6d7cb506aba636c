// What the root view hands the screens. The screens themselves live in features/.

import type { LauncherSettings, NewsItem, ServerProfile, UserProfile } from '../api/types';

export type MainPage = 'main' | 'profile' | 'mods' | 'settings';

// The sign-in view takes no props: it reads `isAuthLoading`, `error` and `settings` from
// the store and calls the store's `login` and `register`.
export type AuthViewProps = Record<string, never>;

export interface MainViewProps {
  profile: UserProfile | null;
  selectedProfile: ServerProfile | null;
  assemblies: ServerProfile[];
  news: NewsItem[];
  settings: LauncherSettings | null;
  isLaunching: boolean;
  // Each change of the page, also "main" when the view first shows (Discord activity).
  onPageChange(page: MainPage): void;
  onSelectProfile(server: ServerProfile): void;
  onSaveSettings(settings: LauncherSettings): void;
  onResetAssembly(server: ServerProfile, gameDirectory: string): void;
  // The Play button; its failure is already shown as a notice.
  onLaunch(): void;
  onLogout(): void;
}
