import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLauncherStore, LauncherProvider } from '../store';
import { fakeApi, serversFixture, settingsFixture, type FakeApi } from '../test/fakeApi';
import type { DebugConsoleSyncPayload, DownloadProgress } from '../api/types';
import { LauncherApp } from './LauncherApp';

interface Handlers {
  progress?: (progress: DownloadProgress) => void;
  log?: (line: string) => void;
  state?: (running: boolean) => void;
  sync?: (payload: DebugConsoleSyncPayload) => void;
}

function renderApp(label = 'main', configure?: (api: FakeApi) => void) {
  const api = fakeApi();
  const handlers: Handlers = {};
  const stops = { progress: vi.fn(), log: vi.fn(), state: vi.fn() };
  api.getCurrentWindowLabel.mockReturnValue(label);
  api.onLauncherProgress.mockImplementation(async (h) => ((handlers.progress = h), stops.progress));
  api.onLauncherLog.mockImplementation(async (h) => ((handlers.log = h), stops.log));
  api.onMinecraftRuntimeState.mockImplementation(async (h) => ((handlers.state = h), stops.state));
  api.onDebugConsoleSync.mockImplementation(async (h) => ((handlers.sync = h), () => undefined));
  configure?.(api);
  const store = createLauncherStore({ api });
  const view = render(
    <LauncherProvider store={store} api={api}>
      <LauncherApp />
    </LauncherProvider>,
  );
  return { api, store, handlers, stops, view };
}

const flush = () => act(async () => {});

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the launcher window', () => {
  it('shows the splash, then the sign-in view without an account', async () => {
    let finishRestore: (value: { session: null; profile: null }) => void = () => undefined;
    const { view } = renderApp('main', (api) => {
      api.restoreSession.mockImplementation(() => new Promise((resolve) => (finishRestore = resolve)));
    });
    await flush();
    expect(view.container.querySelector('.app-frame.boot-frame .splash')?.textContent).toBe('Запуск лаунчера Tarnvel...');
    await act(async () => finishRestore({ session: null, profile: null }));
    expect(view.container.querySelector('.auth-dialog-card')).not.toBeNull();
  });

  it('lists the servers as the back end gave them', async () => {
    const { view } = renderApp();
    await flush();
    const cards = [...view.container.querySelectorAll('button.server-card')];
    expect(cards.map((card) => card.querySelector('.server-card-title')?.textContent)).toEqual(['SURVIVAL', 'CREATIVE']);
    expect(cards.map((card) => card.classList.contains('selected'))).toEqual([true, false]);
  });

  it('follows progress, log and game-state events', async () => {
    const { store, handlers, api, view } = renderApp();
    await flush();
    act(() => handlers.progress!({ stage: 'install', percent: 40, detail: 'Скачиваем', speed: '2.0 MB/s' }));
    const card = view.container.querySelector('.app-toast-stack .launcher-progress-card')!;
    expect(card.className).toBe('launcher-progress-card active');
    expect(card.textContent).toBe('Подготовка файловСкачиваем2.0 MB/s40%');
    expect((card.querySelector('.launcher-progress-value') as HTMLElement).style.width).toBe('40%');

    act(() => handlers.log!('[launcher.api] hello'));
    expect(store.getState().debugLines.at(-1)).toMatch(/^\d{2}:\d{2}:\d{2} \[launcher\.api\] hello$/);

    act(() => handlers.state!(true));
    expect(store.getState().isGameRunning).toBe(true);
    api.updateDiscordActivity.mockClear();
    act(() => handlers.state!(false));
    await flush();
    expect(store.getState().isGameRunning).toBe(false);
    expect(api.updateDiscordActivity).toHaveBeenCalledWith({ details: 'В лаунчере tarnvel.net', state: 'Выбирает сборку' });
  });

  it('stops the subscriptions and clears the progress when it goes', async () => {
    const { store, handlers, stops, view } = renderApp();
    await flush();
    act(() => handlers.progress!({ stage: 'install', percent: 5 }));
    view.unmount();
    expect(stops.progress).toHaveBeenCalled();
    expect(stops.log).toHaveBeenCalled();
    expect(stops.state).toHaveBeenCalled();
    expect(store.getState().progress).toBeNull();
  });

  it('polls the progress while launching and stops after', async () => {
    let finishLaunch: () => void = () => undefined;
    const { api, store, view } = renderApp('main', (api) => {
      api.launchMinecraft.mockImplementation(() => new Promise<void>((resolve) => (finishLaunch = resolve)));
      api.getLauncherProgress.mockResolvedValue({ stage: 'launch', percent: 48, detail: 'Готовим Java' });
    });
    await flush();
    vi.useFakeTimers();
    act(() => view.container.querySelector<HTMLButtonElement>('.play-button')!.click());
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(api.getLauncherProgress.mock.calls.length).toBeGreaterThanOrEqual(3);
    expect(view.container.querySelector('.play-button')?.hasAttribute('disabled')).toBe(true);
    expect(view.container.querySelector('.play-button')?.textContent).toBe('Запускаем...');
    expect(store.getState().progress).toEqual({ stage: 'launch', percent: 48, detail: 'Готовим Java' });
    await act(async () => finishLaunch());
    const calls = api.getLauncherProgress.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(api.getLauncherProgress.mock.calls.length).toBe(calls);
    expect(view.container.querySelector('.launcher-progress-card')?.className).toBe('launcher-progress-card complete');
    expect(view.container.querySelector('.global-notice.success')?.textContent).toBe('УспешноMinecraft запускается');
  });

  it('opens the debug terminal and mirrors the debug lines while the switch is on', async () => {
    const { api, store } = renderApp('main', (api) => {
      api.getSettings.mockResolvedValue(settingsFixture({ debugConsoleEnabled: true, language: 'uk' }));
    });
    await flush();
    expect(api.openDebugTerminal).toHaveBeenCalledTimes(1);
    expect(api.closeDebugTerminal).not.toHaveBeenCalled();
    const last = api.syncDebugConsole.mock.calls.at(-1)![0];
    expect(last).toMatchObject({ language: 'uk', selectedProfileName: 'Survival', isLaunching: false });
    expect(last.lines.at(-1)).toMatch(/\[app\] launcher bootstrapped$/);

    act(() => store.getState().selectProfile(serversFixture[1]));
    const afterSelect = api.syncDebugConsole.mock.calls.at(-1)![0];
    expect(afterSelect.selectedProfileName).toBe('Creative');
    expect(afterSelect.lines).toEqual(last.lines);

    act(() => store.setState({ settings: settingsFixture({ debugConsoleEnabled: false }) }));
    expect(api.closeDebugTerminal).toHaveBeenCalledTimes(1);
    const syncs = api.syncDebugConsole.mock.calls.length;
    act(() => store.getState().appendDebugLine('[app] more'));
    expect(api.syncDebugConsole.mock.calls.length).toBe(syncs);
  });

  it('renders texts from the network as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { view, handlers } = renderApp('main', (api) => {
      api.getAssemblies.mockResolvedValue([{ name: hostile, serverName: hostile }]);
      api.installAssembly.mockRejectedValue(`<b>${hostile}</b>`);
    });
    await flush();
    act(() => handlers.progress!({ stage: 'install', percent: 1, detail: hostile }));
    await act(async () => view.container.querySelector<HTMLButtonElement>('.play-button')!.click());
    // The only images are our own artwork.
    expect(view.container.querySelector('img[src="x"]')).toBeNull();
    expect(view.container.querySelector('b')).toBeNull();
    expect(view.container.querySelector('.server-card-title')?.textContent).toBe(hostile.toUpperCase());
    expect(view.container.querySelector('.global-notice-message')?.textContent).toContain(`<b>${hostile}</b>`);
  });
});

describe('the debug console window', () => {
  it('never boots, subscribes to the back end or sets an activity', async () => {
    const { api, view } = renderApp('debug-console');
    await flush();
    for (const call of [
      api.restoreSession,
      api.clearLauncherProgress,
      api.onLauncherProgress,
      api.onLauncherLog,
      api.onMinecraftRuntimeState,
      api.updateDiscordActivity,
      api.openDebugTerminal,
      api.closeDebugTerminal,
    ]) {
      expect(call).not.toHaveBeenCalled();
    }
    expect(view.container.querySelector('.debug-window-status')?.textContent).toBe('no-profileidle');
    expect(view.container.querySelector('.debug-window-body')?.textContent).toBe('Логи появятся после действий в лаунчере.');
    expect(api.setWindowTitle).toHaveBeenCalledWith('debug-console', 'Tarnvel Debug Console');
  });

  it('shows what the last sync carried, at most 200 lines, as text', async () => {
    const { api, handlers, view } = renderApp('debug-console');
    await flush();
    const lines = Array.from({ length: 250 }, (_, i) => `09:00:00 line ${i}`);
    lines[249] = '09:00:01 <script>alert(1)</script>';
    act(() => handlers.sync!({ lines, language: 'en', selectedProfileName: 'Survival', isLaunching: true }));
    await flush();
    const shown = [...view.container.querySelectorAll('.debug-window-line')].map((line) => line.textContent);
    expect(shown).toHaveLength(200);
    expect(shown[0]).toBe('09:00:00 line 50');
    expect(shown[199]).toBe('09:00:01 <script>alert(1)</script>');
    expect(view.container.querySelector('script')).toBeNull();
    expect(view.container.querySelector('.debug-window-status')?.textContent).toBe('Survivallaunching');
    expect(screen.getByText('Live launcher runtime logs')).toBeTruthy();

    act(() => handlers.sync!({ lines: [], language: 'ru', selectedProfileName: null, isLaunching: false }));
    expect(view.container.querySelectorAll('.debug-window-line')).toHaveLength(0);
    expect(api.setWindowTitle).toHaveBeenLastCalledWith('debug-console', 'Tarnvel Debug Console');
  });

  it('follows the newest line unless the player has scrolled up', async () => {
    const { handlers, view } = renderApp('debug-console');
    await flush();
    const sync = (count: number) =>
      act(() =>
        handlers.sync!({
          lines: Array.from({ length: count }, (_, i) => `09:00:00 line ${i}`),
          language: 'en',
          selectedProfileName: 'Survival',
          isLaunching: true,
        }),
      );
    sync(1);
    const body = view.container.querySelector<HTMLElement>('.debug-window-body')!;
    // jsdom lays nothing out: 20 px a line in a 200 px high body.
    Object.defineProperty(body, 'clientHeight', { configurable: true, get: () => 200 });
    Object.defineProperty(body, 'scrollHeight', {
      configurable: true,
      get: () => body.querySelectorAll('.debug-window-line').length * 20,
    });
    const scrollTo = (top: number) => {
      body.scrollTop = top;
      body.dispatchEvent(new Event('scroll'));
    };

    sync(40);
    expect(body.scrollTop).toBe(800);
    scrollTo(300);
    sync(60);
    expect(body.scrollTop).toBe(300);
    scrollTo(1200 - 200);
    sync(80);
    expect(body.scrollTop).toBe(1600);
  });
});
