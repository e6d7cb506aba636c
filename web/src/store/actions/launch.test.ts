import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLauncherStore } from '../launcherStore';
import { fakeApi, serversFixture, sessionFixture, settingsFixture, type FakeApi } from '../../test/fakeApi';

const unstamped = (lines: string[]) => lines.map((line) => line.replace(/^\d{2}:\d{2}:\d{2} /, ''));

async function signedIn(configure?: (api: FakeApi) => void) {
  const api = fakeApi();
  configure?.(api);
  const store = createLauncherStore({ api });
  await store.getState().bootstrap();
  return { api, store, state: () => store.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Play', () => {
  it('installs, then launches with the session login and no password after a restore', async () => {
    const { api, state } = await signedIn((api) => api.getSettings.mockResolvedValue(settingsFixture({ language: 'en' })));
    const progressSeen: unknown[] = [];
    const launching = state().launchSelectedProfile();
    progressSeen.push(state().progress);
    expect(state()).toMatchObject({ isLaunching: true, notice: null });
    await launching;

    expect(progressSeen[0]).toEqual({ stage: 'auth', percent: 0, detail: 'Preparing Minecraft launch' });
    expect(api.installAssembly).toHaveBeenCalledWith(serversFixture[0], '/home/player/.tarnvel');
    expect(api.installAssembly).toHaveBeenCalledBefore(api.launchMinecraft);
    expect(api.launchMinecraft).toHaveBeenCalledWith({
      profile: serversFixture[0],
      session: sessionFixture,
      login: 'player',
      password: '',
      settings: settingsFixture({ language: 'en' }),
    });
    expect(api.ensureDebugConsoleWindow).not.toHaveBeenCalled();
    expect(state()).toMatchObject({
      isLaunching: false,
      progress: { stage: 'launch', percent: 100, detail: 'Minecraft is starting' },
      notice: { type: 'success', message: 'Minecraft launch started' },
    });
    expect(unstamped(state().debugLines).slice(1)).toEqual([
      '[launch] start profile=Survival',
      '[launch] install complete 100%',
      '[launch] minecraft process started',
    ]);

    // The notice goes after 2500 ms, the card (and the back end's record) after 2600 ms.
    api.clearLauncherProgress.mockClear();
    await vi.advanceTimersByTimeAsync(2500);
    expect(state().notice).toBeNull();
    expect(state().progress).not.toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(state().progress).toBeNull();
    expect(api.clearLauncherProgress).toHaveBeenCalledTimes(1);
  });

  it('sends the credentials typed at this run', async () => {
    const { api, store, state } = await signedIn();
    store.setState({ lastCredentials: { login: 'typed', password: 'secret' } });
    await state().launchSelectedProfile();
    expect(api.launchMinecraft.mock.calls[0][0]).toMatchObject({ login: 'typed', password: 'secret' });
    expect(JSON.stringify(state().debugLines)).not.toContain('secret');
    expect(JSON.stringify(vi.mocked(console.info).mock.calls)).not.toContain('secret');
  });

  it.each([
    ['no server', { selectedProfile: null }],
    ['no settings', { settings: null }],
    ['no session', { session: null }],
  ])('with %s shows the missing-session notice for 3200 ms and sends nothing', async (_, missing) => {
    const { api, store, state } = await signedIn();
    store.setState(missing);
    api.clearLauncherProgress.mockClear();
    await expect(state().launchSelectedProfile()).rejects.toThrow('Сервер не выбран или отсутствует сессия');
    expect(state().notice).toEqual({ type: 'error', message: 'Сервер не выбран или отсутствует сессия' });
    expect(state().isLaunching).toBe(false);
    expect(api.clearLauncherProgress).not.toHaveBeenCalled();
    expect(api.installAssembly).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3199);
    expect(state().notice).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(state().notice).toBeNull();
  });

  it('refuses before installing while the game runs', async () => {
    const { api, state } = await signedIn((api) => api.getSettings.mockResolvedValue(settingsFixture({ language: 'en' })));
    state().setGameRunning(true);
    await expect(state().launchSelectedProfile()).rejects.toThrow('Minecraft is already running');
    expect(api.installAssembly).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ isLaunching: false, progress: null, notice: { type: 'error', message: 'Minecraft is already running' } });

    state().setGameRunning(false);
    await state().launchSelectedProfile();
    expect(api.installAssembly).toHaveBeenCalledTimes(1);
  });

  it('does not launch after a failed install and clears the back end record first', async () => {
    const { api, state } = await signedIn((api) =>
      api.installAssembly.mockRejectedValue('failed to fetch assembly manifest: Connection refused'),
    );
    api.clearLauncherProgress.mockClear();
    const failure = state().launchSelectedProfile();
    await expect(failure).rejects.toThrow(
      'Не удалось связаться с сервером авторизации или загрузки. Причина: failed to fetch assembly manifest: Connection refused',
    );
    expect(api.launchMinecraft).not.toHaveBeenCalled();
    // Once before the install, once after the failure.
    expect(api.clearLauncherProgress).toHaveBeenCalledTimes(2);
    expect(state()).toMatchObject({ isLaunching: false, progress: null, notice: { type: 'error' } });
    expect(unstamped(state().debugLines).at(-1)).toMatch(/^\[launch\] error Не удалось связаться/);
    await vi.advanceTimersByTimeAsync(3200);
    expect(state().notice).toBeNull();
  });

  it('reports the back end refusing a second game in the page language', async () => {
    const { state } = await signedIn((api) => {
      api.getSettings.mockResolvedValue(settingsFixture({ language: 'en' }));
      api.launchMinecraft.mockRejectedValue('MINECRAFT_ALREADY_RUNNING');
    });
    await expect(state().launchSelectedProfile()).rejects.toThrow();
    expect(state().notice?.message).toBe('Minecraft is already running. Причина: MINECRAFT_ALREADY_RUNNING');
  });

  it('opens the debug console when the switch is on and goes on when it cannot', async () => {
    const { api, state } = await signedIn((api) => {
      api.getSettings.mockResolvedValue(settingsFixture({ debugConsoleEnabled: true }));
      api.ensureDebugConsoleWindow.mockRejectedValue(new Error('window refused'));
    });
    await state().launchSelectedProfile();
    expect(api.ensureDebugConsoleWindow).toHaveBeenCalledBefore(api.installAssembly);
    expect(unstamped(state().debugLines)).toContain('[debug] console open error window refused');
    expect(api.launchMinecraft).toHaveBeenCalled();
  });

  it('a new press cancels the card clear of the start before it', async () => {
    const { api, state } = await signedIn();
    await state().launchSelectedProfile();
    await vi.advanceTimersByTimeAsync(2000);
    let finishInstall: (value: { stage: string; percent: number }) => void = () => undefined;
    api.installAssembly.mockImplementation(() => new Promise((resolve) => (finishInstall = resolve)));
    const second = state().launchSelectedProfile();
    await vi.advanceTimersByTimeAsync(0);
    state().handleLauncherProgress({ stage: 'install', percent: 30 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().progress).toEqual({ stage: 'install', percent: 30 });
    finishInstall({ stage: 'install', percent: 100 });
    await second;
  });
});

describe('notice slot', () => {
  it('a newer notice is not cleared by the timer of the one it replaced', async () => {
    const { store, state } = await signedIn();
    await state().launchSelectedProfile();
    await vi.advanceTimersByTimeAsync(2000);
    store.setState({ selectedProfile: null });
    await state().launchSelectedProfile().catch(() => undefined);
    expect(state().notice?.type).toBe('error');
    await vi.advanceTimersByTimeAsync(500);
    expect(state().notice?.type).toBe('error');
    await vi.advanceTimersByTimeAsync(2699);
    expect(state().notice).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(state().notice).toBeNull();
  });

  it('a Play press empties the slot and cancels its timer', async () => {
    const { store, state } = await signedIn();
    store.setState({ selectedProfile: null });
    await state().launchSelectedProfile().catch(() => undefined);
    await vi.advanceTimersByTimeAsync(3000);
    store.setState({ selectedProfile: serversFixture[1] });
    const launching = state().launchSelectedProfile();
    expect(state().notice).toBeNull();
    await launching;
    expect(state().notice?.type).toBe('success');
    // The error notice's timer would have fired 200 ms into this one.
    await vi.advanceTimersByTimeAsync(2499);
    expect(state().notice?.type).toBe('success');
    await vi.advanceTimersByTimeAsync(1);
    expect(state().notice).toBeNull();
  });
});
