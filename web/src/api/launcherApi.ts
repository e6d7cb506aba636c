// The one client of the back end: one method per command, the event subscriptions and
// the debug console window. Every call goes through the bridge module; a command answers
// its JSON result or rejects with the back end's error text.

import { bridge as sharedBridge, type Bridge, type UnlistenFn } from '../bridge';
import type {
  AuthPayload,
  AuthResult,
  DebugConsoleSyncPayload,
  DiscordActivityPayload,
  DownloadProgress,
  LaunchRequest,
  LauncherSettings,
  NewsItem,
  OptionalModResponse,
  RegisterPayload,
  RestoredSession,
  ServerProfile,
} from './types';

export const PROGRESS_EVENTS = ['launcher://progress', 'launcher-progress'] as const;
export const MINECRAFT_STATE_EVENT = 'minecraft://state';
export const LOG_EVENT = 'launcher://log';
export const DEBUG_SYNC_EVENT = 'debug-console://sync';
export const DEBUG_CONSOLE_WINDOW_LABEL = 'debug-console';

export const DEBUG_CONSOLE_WINDOW_OPTIONS = {
  url: 'index.html',
  title: 'Tarnvel Debug Console',
  width: 760,
  height: 460,
  center: true,
  resizable: true,
  focus: true,
  visible: true,
} as const;

export interface LauncherApi {
  startWindowDrag(): Promise<void>;
  minimizeWindow(): Promise<void>;
  closeWindow(): Promise<void>;
  getAppVersion(): Promise<string>;
  login(payload: AuthPayload): Promise<AuthResult>;
  register(payload: RegisterPayload): Promise<void>;
  restoreSession(): Promise<RestoredSession>;
  logout(): Promise<void>;
  getNews(): Promise<NewsItem[]>;
  getAssemblies(): Promise<ServerProfile[]>;
  getOptionalMods(profile: ServerProfile): Promise<OptionalModResponse>;
  saveOptionalMods(profile: ServerProfile, selected: string[]): Promise<void>;
  getSettings(): Promise<LauncherSettings>;
  getSystemMemoryMb(): Promise<number>;
  pickGameDirectory(current: string): Promise<string | null>;
  saveSettings(settings: LauncherSettings): Promise<void>;
  openDebugTerminal(): Promise<void>;
  closeDebugTerminal(): Promise<void>;
  getLauncherProgress(): Promise<DownloadProgress | null>;
  clearLauncherProgress(): Promise<void>;
  updateDiscordActivity(payload: DiscordActivityPayload): Promise<void>;
  openExternal(url: string): Promise<void>;
  launchMinecraft(request: LaunchRequest): Promise<void>;
  installAssembly(profile: ServerProfile, gameDirectory: string): Promise<DownloadProgress>;
  resetAssemblyFiles(profile: ServerProfile, gameDirectory: string): Promise<void>;

  getCurrentWindowLabel(): string;
  readonly DEBUG_CONSOLE_WINDOW_LABEL: string;
  ensureDebugConsoleWindow(): Promise<void>;
  syncDebugConsole(payload: DebugConsoleSyncPayload): Promise<void>;
  onDebugConsoleSync(handler: (payload: DebugConsoleSyncPayload) => void): Promise<UnlistenFn>;
  setWindowTitle(label: string, title: string): Promise<void>;

  // One handler for both progress event names; the function given back stops both.
  onLauncherProgress(handler: (progress: DownloadProgress) => void): Promise<UnlistenFn>;
  onLauncherLog(handler: (line: string) => void): Promise<UnlistenFn>;
  onMinecraftRuntimeState(handler: (running: boolean) => void): Promise<UnlistenFn>;
}

const nothing = () => undefined;

export function createLauncherApi(getBridge: () => Bridge): LauncherApi {
  const call = <T>(cmd: string, args?: Record<string, unknown>) => getBridge().invoke<T>(cmd, args);
  const callVoid = (cmd: string, args?: Record<string, unknown>) =>
    call<unknown>(cmd, args).then(nothing);

  return {
    startWindowDrag: () => callVoid('start_window_drag'),
    minimizeWindow: () => callVoid('minimize_window'),
    closeWindow: () => callVoid('close_window'),
    getAppVersion: () => call<string>('get_app_version'),
    login: (payload) => call<AuthResult>('login', { payload }),
    register: (payload) => callVoid('register', { payload }),
    restoreSession: () => call<RestoredSession>('restore_session'),
    logout: () => callVoid('logout'),
    getNews: () => call<NewsItem[]>('fetch_news'),
    getAssemblies: () => call<ServerProfile[]>('fetch_assemblies'),
    getOptionalMods: (profile) => call<OptionalModResponse>('get_optional_mods', { profile }),
    saveOptionalMods: (profile, selected) => callVoid('save_optional_mods', { profile, selected }),
    getSettings: () => call<LauncherSettings>('load_settings'),
    getSystemMemoryMb: () => call<number>('get_system_memory_mb'),
    pickGameDirectory: (current) => call<string | null>('pick_game_directory', { current }),
    saveSettings: (settings) => callVoid('save_settings', { settings }),
    openDebugTerminal: () => callVoid('open_debug_terminal'),
    closeDebugTerminal: () => callVoid('close_debug_terminal'),
    getLauncherProgress: () => call<DownloadProgress | null>('get_launcher_progress'),
    clearLauncherProgress: () => callVoid('clear_launcher_progress'),
    updateDiscordActivity: (payload) =>
      callVoid('update_discord_activity', { payload: { details: payload.details, state: payload.state } }),
    openExternal: (url) => callVoid('open_external', { url }),
    launchMinecraft: (request) => callVoid('launch_minecraft', { request }),
    installAssembly: (profile, gameDirectory) =>
      call<DownloadProgress>('install_assembly', { profile, gameDirectory }),
    resetAssemblyFiles: (profile, gameDirectory) =>
      callVoid('reset_assembly_files', { profile, gameDirectory }),

    getCurrentWindowLabel: () => getBridge().currentWindowLabel(),
    DEBUG_CONSOLE_WINDOW_LABEL,

    async ensureDebugConsoleWindow() {
      const b = getBridge();
      let window = (await b.getAllWindows()).find((w) => w.label === DEBUG_CONSOLE_WINDOW_LABEL);
      if (!window) {
        try {
          window = await b.createWebviewWindow(DEBUG_CONSOLE_WINDOW_LABEL, { ...DEBUG_CONSOLE_WINDOW_OPTIONS });
        } catch (error) {
          const text = typeof error === 'string' ? error.trim() : '';
          throw new Error(text !== '' ? text : 'Failed to create debug console window');
        }
      }
      await window.show();
      await window.setFocus();
    },
    syncDebugConsole: (payload) => getBridge().emitTo(DEBUG_CONSOLE_WINDOW_LABEL, DEBUG_SYNC_EVENT, payload),
    onDebugConsoleSync: (handler) => getBridge().listen<DebugConsoleSyncPayload>(DEBUG_SYNC_EVENT, handler),
    async setWindowTitle(label, title) {
      const window = await getBridge().getWindow(label);
      if (window) await window.setTitle(title);
    },

    async onLauncherProgress(handler) {
      const b = getBridge();
      const stops: UnlistenFn[] = [];
      try {
        for (const name of PROGRESS_EVENTS) stops.push(await b.listen<DownloadProgress>(name, handler));
      } catch (error) {
        stops.forEach((stop) => stop());
        throw error;
      }
      return () => stops.forEach((stop) => stop());
    },
    onLauncherLog: (handler) => getBridge().listen<string>(LOG_EVENT, handler),
    onMinecraftRuntimeState: (handler) => getBridge().listen<boolean>(MINECRAFT_STATE_EVENT, handler),
  };
}

export const launcherApi: LauncherApi = createLauncherApi(sharedBridge);
