// A launcherApi double for tests without a back end: every method is a vi.fn with a
// plausible answer, replaced per test where the answer matters.

import { vi, type Mock } from 'vitest';
import type { LauncherApi } from '../api/launcherApi';
import type { AuthSession, LauncherSettings, NewsItem, ServerProfile, UserProfile } from '../api/types';

export type FakeApi = { [K in keyof LauncherApi]: LauncherApi[K] extends (...args: infer A) => infer R ? Mock<(...args: A) => R> : LauncherApi[K] };

export const settingsFixture = (overrides: Partial<LauncherSettings> = {}): LauncherSettings => ({
  language: 'ru',
  gameDirectory: '/home/player/.tarnvel',
  javaPath: 'java',
  ramMb: 4096,
  autoRam: true,
  theme: 'tarnvel-dark',
  hideLauncherOnGameStart: true,
  closeToTray: false,
  debugConsoleEnabled: false,
  ...overrides,
});

export const sessionFixture: AuthSession = {
  accessToken: 'access-token',
  refreshToken: 'refresh-token',
  expiresAtUnix: 4102444800,
  login: 'player',
};

export const profileFixture: UserProfile = { id: 7, uuid: 'uuid-7', nickname: 'player', email: 'p@example.test' };

export const serversFixture: ServerProfile[] = [
  { name: 'Survival', serverName: 'survival', onlineHost: '127.0.0.1', onlinePort: '25565', online: true },
  { name: 'Creative', serverName: 'creative', onlineHost: '127.0.0.1', onlinePort: '25566', online: false },
];

export const newsFixture: NewsItem[] = [{ id: 2, title: 'Season two opens', summary: 'New lands.' }];

export function fakeApi(): FakeApi {
  const unlisten = () => undefined;
  return {
    startWindowDrag: vi.fn(async () => undefined),
    minimizeWindow: vi.fn(async () => undefined),
    closeWindow: vi.fn(async () => undefined),
    getAppVersion: vi.fn(async () => '0.4.0'),
    login: vi.fn(async () => ({ session: sessionFixture, profile: profileFixture })),
    register: vi.fn(async () => undefined),
    restoreSession: vi.fn(async () => ({ session: sessionFixture, profile: profileFixture })),
    logout: vi.fn(async () => undefined),
    getNews: vi.fn(async () => newsFixture),
    getAssemblies: vi.fn(async () => serversFixture),
    getOptionalMods: vi.fn(async () => ({ mods: [], selected: [] })),
    saveOptionalMods: vi.fn(async () => undefined),
    getSettings: vi.fn(async () => settingsFixture()),
    getSystemMemoryMb: vi.fn(async () => 8192),
    pickGameDirectory: vi.fn(async () => null),
    saveSettings: vi.fn(async () => undefined),
    openDebugTerminal: vi.fn(async () => undefined),
    closeDebugTerminal: vi.fn(async () => undefined),
    getLauncherProgress: vi.fn(async () => null),
    clearLauncherProgress: vi.fn(async () => undefined),
    updateDiscordActivity: vi.fn(async () => undefined),
    openExternal: vi.fn(async () => undefined),
    launchMinecraft: vi.fn(async () => undefined),
    installAssembly: vi.fn(async () => ({ stage: 'install', percent: 100, detail: 'Готово' })),
    resetAssemblyFiles: vi.fn(async () => undefined),
    getCurrentWindowLabel: vi.fn(() => 'main'),
    DEBUG_CONSOLE_WINDOW_LABEL: 'debug-console',
    ensureDebugConsoleWindow: vi.fn(async () => undefined),
    syncDebugConsole: vi.fn(async () => undefined),
    onDebugConsoleSync: vi.fn(async () => unlisten),
    setWindowTitle: vi.fn(async () => undefined),
    onLauncherProgress: vi.fn(async () => unlisten),
    onLauncherLog: vi.fn(async () => unlisten),
    onMinecraftRuntimeState: vi.fn(async () => unlisten),
  };
}
