// The members of the settings and of a server that the settings page reads; the back
// end's records carry more.

export interface SettingsFacts {
  language?: string | null;
  gameDirectory?: string | null;
  ramMb?: number | null;
  autoRam?: boolean | null;
  hideLauncherOnGameStart?: boolean | null;
  debugConsoleEnabled?: boolean | null;
}

export interface SettingsServer {
  name: string;
  serverName?: string | null;
}
