import type {
  AuthPayload,
  AuthSession,
  DownloadProgress,
  LauncherSettings,
  NewsItem,
  RegisterPayload,
  ServerProfile,
  UserProfile,
} from '../api/types';

export interface Notice {
  type: 'success' | 'error';
  message: string;
}

// The login and password typed at this run's last successful sign-in; page memory only,
// never written to a debug line or the console.
export interface LastCredentials {
  login: string;
  password: string;
}

export interface LauncherState {
  // The main view is shown exactly when a session is set.
  session: AuthSession | null;
  profile: UserProfile | null;
  lastCredentials: LastCredentials | null;
  news: NewsItem[];
  // In the order the back end gave.
  assemblies: ServerProfile[];
  selectedProfile: ServerProfile | null;
  // As last loaded or saved.
  settings: LauncherSettings | null;
  // The record the progress card shows.
  progress: DownloadProgress | null;
  // Time-stamped, oldest first, at most DEBUG_LINE_LIMIT.
  debugLines: string[];
  isBooting: boolean;
  isAuthLoading: boolean;
  isLaunching: boolean;
  // Text of the last boot, sign-in or registration failure.
  error: string | null;
  notice: Notice | null;
  // What the back end last said through "minecraft://state": a Play press is refused
  // while the game runs, before anything is installed under it.
  isGameRunning: boolean;
}

export interface LauncherActions {
  selectProfile(server: ServerProfile | null): void;
  // Shows a back-end record with its debug line; false when it is one already shown, an
  // older one or one of a Play that has ended.
  handleLauncherProgress(progress: DownloadProgress): boolean;
  clearProgress(): void;
  appendDebugLine(text: string): void;
  setGameRunning(running: boolean): void;
  // Restores the account and loads settings, news and servers; again after a sign-out.
  bootstrap(): Promise<void>;
  // Resolves after a successful sign-in; rejects with the shown error text.
  login(payload: AuthPayload): Promise<void>;
  // Never rejects towards the view.
  register(payload: RegisterPayload): Promise<void>;
  logout(): Promise<void>;
  saveSettings(settings: LauncherSettings): Promise<void>;
  resetAssembly(server: ServerProfile, gameDirectory: string): Promise<void>;
  // Installs the selected server's assembly, then starts the game. Rejects with the
  // shown notice text after a failure.
  launchSelectedProfile(): Promise<void>;
}

export type LauncherStoreState = LauncherState & LauncherActions;
