// The records the page exchanges with the back end, in their JSON forms (camelCase).
// Members the back end may leave out are optional; members it writes as null are typed
// with null.

export type Language = 'ru' | 'uk' | 'en';

export interface LauncherSettings {
  language: string;
  gameDirectory: string;
  javaPath: string;
  ramMb: number;
  autoRam: boolean;
  theme: string;
  hideLauncherOnGameStart: boolean;
  closeToTray: boolean;
  debugConsoleEnabled: boolean;
}

export interface AuthSession {
  accessToken: string;
  refreshToken?: string | null;
  expiresAtUnix: number;
  login?: string | null;
}

export interface UserProfile {
  id?: number | null;
  uuid?: string | null;
  nickname?: string | null;
  email?: string | null;
  roleId?: number | null;
  roleName?: string | null;
  roleColor?: string | null;
  money?: number | null;
  // Free JSON objects from the network, read with snake_case keys by the profile page.
  donateRoles?: unknown[] | null;
}

export interface AuthPayload {
  login: string;
  password: string;
  remember: boolean;
  totpCode?: string;
}

export interface RegisterPayload {
  login: string;
  email: string;
  password: string;
  confirmPassword: string;
}

export interface AuthResult {
  session: AuthSession;
  profile: UserProfile;
}

// restore_session answers the same two keys, each of which may be null.
export interface RestoredSession {
  session: AuthSession | null;
  profile: UserProfile | null;
}

export interface ServerProfile {
  name: string;
  serverName?: string | null;
  description?: string | null;
  loader?: string | null;
  minecraftVersion?: string | null;
  version?: string | null;
  imageUrl?: string | null;
  requiredRoleId?: number | null;
  manifestUrl?: string | null;
  buildUrl?: string | null;
  onlineHost?: string | null;
  onlinePort?: string | null;
  online?: boolean | null;
  playersOnline?: number | null;
  playersMax?: number | null;
}

export interface NewsItem {
  id: number;
  title: string;
  summary?: string | null;
  content?: string | null;
  images?: string[] | null;
  createdAt?: string | null;
}

export interface OptionalModFile {
  path?: string | null;
  url: string;
  sha256?: string | null;
  size?: number | null;
  mode?: string | null;
  seed?: boolean | null;
  installOnce?: boolean | null;
  preserve?: boolean | null;
}

export interface OptionalMod {
  id: string;
  title: string;
  description?: string | null;
  category?: string | null;
  imageUrl?: string | null;
  profiles?: string[] | null;
  files: OptionalModFile[];
  mode?: string | null;
  seed?: boolean | null;
  installOnce?: boolean | null;
  preserve?: boolean | null;
}

export interface OptionalModResponse {
  mods: OptionalMod[];
  selected: string[];
}

export interface LaunchRequest {
  profile: ServerProfile;
  session: AuthSession;
  login: string;
  password: string;
  settings: LauncherSettings;
}

export interface DownloadProgress {
  stage: string;
  percent: number;
  detail?: string | null;
  speed?: string | null;
  // The number the back end sent the record under, rising; the page's own records have none.
  seq?: number | null;
}

export interface DiscordActivityPayload {
  details: string | null;
  state: string | null;
}

// The message by which the launcher window hands its debug lines to the debug console.
export interface DebugConsoleSyncPayload {
  lines: string[];
  language: string;
  selectedProfileName: string | null;
  isLaunching: boolean;
}
