import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { LauncherApi } from '../../api/launcherApi';
import type { LauncherSettings, ServerProfile } from '../../api/types';
import { createLauncherStore } from '../launcherStore';

const settings: LauncherSettings = {
  language: 'en',
  gameDirectory: '/games',
  javaPath: 'java',
  ramMb: 4096,
  autoRam: true,
  theme: 'tarnvel-dark',
  hideLauncherOnGameStart: true,
  closeToTray: false,
  debugConsoleEnabled: false,
};
const survival: ServerProfile = { name: 'Survival', serverName: 'survival' };
const session = { accessToken: 't', expiresAtUnix: 1, login: 'player' };

function fakeApi(overrides: Partial<LauncherApi> = {}) {
  return {
    login: vi.fn().mockResolvedValue({ session, profile: { nickname: 'player' } }),
    register: vi.fn().mockResolvedValue(undefined),
    logout: vi.fn().mockResolvedValue(undefined),
    restoreSession: vi.fn().mockResolvedValue({ session: null, profile: null }),
    getSettings: vi.fn().mockResolvedValue(settings),
    getNews: vi.fn().mockResolvedValue([]),
    getAssemblies: vi.fn().mockResolvedValue([survival]),
    clearLauncherProgress: vi.fn().mockResolvedValue(undefined),
    saveSettings: vi.fn().mockResolvedValue(undefined),
    resetAssemblyFiles: vi.fn().mockResolvedValue(undefined),
    ...overrides,
  } as unknown as LauncherApi;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('sign-in', () => {
  test('a second-factor demand rejects without a notice', async () => {
    const store = createLauncherStore({ api: fakeApi({ login: vi.fn().mockRejectedValue('TOTP_REQUIRED') }) });
    await expect(store.getState().login({ login: 'g', password: 'p', remember: true })).rejects.toBe('TOTP_REQUIRED');
    expect(store.getState().notice).toBeNull();
    expect(store.getState().error).toBe('TOTP_REQUIRED');
    expect(store.getState().isAuthLoading).toBe(false);
  });

  test('a wrong password shows the credentials notice with the reason, in Russian before settings load', async () => {
    const store = createLauncherStore({ api: fakeApi({ login: vi.fn().mockRejectedValue('Wrong password') }) });
    await expect(store.getState().login({ login: 'p', password: 'x', remember: true })).rejects.toBeTruthy();
    expect(store.getState().notice).toEqual({
      type: 'error',
      message: 'Неверный логин или пароль. Причина: Wrong password',
    });
  });

  test('success keeps the typed credentials in memory and shows the main view data', async () => {
    const store = createLauncherStore({ api: fakeApi() });
    await store.getState().login({ login: 'player', password: 'secret', remember: true });
    const state = store.getState();
    expect(state.session).toEqual(session);
    expect(state.lastCredentials).toEqual({ login: 'player', password: 'secret' });
    expect(state.selectedProfile).toEqual(survival);
    expect(state.settings).toEqual(settings);
    expect(state.notice?.type).toBe('success');
    expect(state.debugLines.join('\n')).not.toContain('secret');
  });
});

test('sign-out clears the account and boots again; a failed sign-out keeps it', async () => {
  const logout = vi.fn().mockRejectedValueOnce('failed to remove').mockResolvedValue(undefined);
  const api = fakeApi({ logout });
  const store = createLauncherStore({ api });
  await store.getState().login({ login: 'player', password: 'secret', remember: true });
  await store.getState().logout();
  expect(store.getState().session).toEqual(session);
  await store.getState().logout();
  expect(store.getState().session).toBeNull();
  expect(store.getState().lastCredentials).toBeNull();
  expect(api.restoreSession).toHaveBeenCalled();
});

describe('settings', () => {
  test('a failed save shows an error notice with the reason and keeps the stored settings', async () => {
    const store = createLauncherStore({
      api: fakeApi({ saveSettings: vi.fn().mockRejectedValue('failed to write settings.json') }),
    });
    await store.getState().login({ login: 'player', password: 'secret', remember: true });
    await store.getState().saveSettings({ ...settings, language: 'uk' });
    expect(store.getState().settings?.language).toBe('en');
    expect(store.getState().notice).toEqual({
      type: 'error',
      message: 'Failed to save. Причина: failed to write settings.json',
    });
  });

  test('a saved object becomes the stored settings', async () => {
    const store = createLauncherStore({ api: fakeApi() });
    const next = { ...settings, language: 'uk' };
    await store.getState().saveSettings(next);
    expect(store.getState().settings).toBe(next);
    expect(store.getState().debugLines.at(-1)).toMatch(/\[settings\] saved lang=uk dir=\/games$/);
  });

  test('reset reports success and failure, and refuses while the game runs', async () => {
    const resetAssemblyFiles = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce('');
    const store = createLauncherStore({ api: fakeApi({ resetAssemblyFiles }) });
    await store.getState().resetAssembly(survival, '/games');
    expect(store.getState().notice).toEqual({ type: 'success', message: 'Сброс сборки выполнен' });
    await store.getState().resetAssembly(survival, '/games');
    expect(store.getState().notice).toEqual({ type: 'error', message: 'Error' });

    store.getState().setGameRunning(true);
    await store.getState().resetAssembly(survival, '/games');
    expect(resetAssemblyFiles).toHaveBeenCalledTimes(2);
  });
});
