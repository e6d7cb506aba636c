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

// A back end that numbers its records, and a page behind on its events: each record of the
// install and of the launch is sent, but the page gets only some while the commands run
// (their answers overtake the events); the rest arrive after the Play has ended.
describe('records of a Play that has ended', () => {
  const record = (seq: number) =>
    seq === 10
      ? { stage: 'ready', percent: 100, detail: 'Скачано 0, переиспользовано 9', seq }
      : seq > 10
        ? { stage: 'launch', percent: 40 + seq, detail: 'Готовим Java', seq }
        : { stage: 'install', percent: seq * 9, detail: `Обработано ${seq}/9`, seq };

  async function playWithLateEvents(ending: 'started' | 'launch failed' | 'install failed') {
    const { api, state } = await signedIn();
    // Both names, through both handles.
    const deliver = (from: number, to: number) => {
      for (let seq = from; seq <= to; seq++) for (let i = 0; i < 4; i++) state().handleLauncherProgress(record(seq));
    };
    // Each look: the number on the card, "own" for the page's own card, null for none.
    const shown: (number | string | null)[] = [];
    const look = () => {
      const progress = state().progress;
      shown.push(progress === null ? null : (progress.seq ?? 'own'));
    };
    let last = 0;
    api.getLauncherProgress.mockImplementation(async () => (last ? record(last) : null));
    api.installAssembly.mockImplementation(async () => {
      deliver(1, 3);
      look();
      last = ending === 'install failed' ? 6 : 10;
      if (ending === 'install failed') throw 'failed to download libraries/a.jar';
      return record(10);
    });
    api.launchMinecraft.mockImplementation(async () => {
      look();
      deliver(4, 9); // still queued from the install: older than its answer
      look();
      last = 12;
      if (ending === 'launch failed') throw 'launch failed';
    });
    await state().launchSelectedProfile().catch(() => undefined);
    deliver(4, last);
    look();
    await vi.advanceTimersByTimeAsync(2600);
    deliver(last, last);
    look();
    return { api, state, shown, deliver };
  }

  it.each([
    ['the game started', 'started', [3, 10, 10, 'own', null]],
    ['the launch failed', 'launch failed', [3, 10, 10, null, null]],
    ['the install failed', 'install failed', [3, null, null]],
  ] as const)('after %s the card never goes back nor returns', async (_, ending, shown) => {
    const seen = await playWithLateEvents(ending);
    expect(seen.shown).toEqual(shown);
    const lines = unstamped(seen.state().debugLines).filter((line) => line.startsWith('[progress]'));
    expect(lines).toEqual(['[progress] install 9% Обработано 1/9', '[progress] install 18% Обработано 2/9', '[progress] install 27% Обработано 3/9']);
  });

  it("the next Play's records show", async () => {
    const { api, state, deliver } = await playWithLateEvents('started');
    api.installAssembly.mockImplementation(async () => {
      deliver(13, 13);
      return { stage: 'ready', percent: 100, seq: 14 };
    });
    let during: unknown;
    api.launchMinecraft.mockImplementation(async () => {
      during = state().progress;
    });
    await state().launchSelectedProfile();
    expect(unstamped(state().debugLines)).toContain('[progress] launch 53% Готовим Java');
    expect(during).toEqual({ stage: 'ready', percent: 100, seq: 14 });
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
