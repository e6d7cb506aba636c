// What the root view hands the screens. The screens themselves live in features/.

import type { NewsItem, ServerProfile, UserProfile } from '../api/types';

export type MainPage = 'main' | 'profile' | 'mods' | 'settings';

// The sign-in view takes no props: it reads `isAuthLoading`, `error` and `settings` from
// the store and calls the store's `login` and `register`.
export type AuthViewProps = Record<string, never>;

// The settings page edits and saves through the settings feature's own hook.
export interface MainViewProps {
  profile: UserProfile | null;
  selectedProfile: ServerProfile | null;
  assemblies: ServerProfile[];
  news: NewsItem[];
  isLaunching: boolean;
  // Each change of the page, also "main" when the view first shows (Discord activity).
  onPageChange(page: MainPage): void;
  onSelectProfile(server: ServerProfile): void;
  // The Play button; its failure is already shown as a notice.
  onLaunch(): void;
  onLogout(): void;
}
