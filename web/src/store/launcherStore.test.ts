import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeApi, profileFixture, serversFixture, sessionFixture, settingsFixture, type FakeApi } from '../test/fakeApi';
import { createLauncherStore } from './launcherStore';

const STAMP = /^\d{2}:\d{2}:\d{2} /;
const unstamped = (lines: string[]) => lines.map((line) => line.replace(STAMP, ''));

function setup(configure?: (api: FakeApi) => void) {
  const api = fakeApi();
  configure?.(api);
  const store = createLauncherStore({ api });
  return { api, store, state: () => store.getState() };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('boot', () => {
  it('restores the account and loads everything in one step, first server selected', async () => {
    const { api, store, state } = setup();
    const seen: { isBooting: boolean; hasServers: boolean }[] = [];
    store.subscribe(() => seen.push({ isBooting: state().isBooting, hasServers: state().assemblies.length > 0 }));
    await state().bootstrap();
    expect(api.clearLauncherProgress).toHaveBeenCalledBefore(api.restoreSession);
    expect(state()).toMatchObject({
      session: sessionFixture,
      profile: profileFixture,
      settings: settingsFixture(),
      assemblies: serversFixture,
      selectedProfile: serversFixture[0],
      isBooting: false,
      error: null,
      notice: null,
    });
    expect(unstamped(state().debugLines)).toEqual(['[app] launcher bootstrapped']);
    // The splash goes off in the same update that brings the data.
    expect(seen.find((seenState) => !seenState.isBooting)).toEqual({ isBooting: false, hasServers: true });
  });

  it('boots without an account and with an empty server list', async () => {
    const { state } = setup((api) => {
      api.restoreSession.mockResolvedValue({ session: null, profile: null });
      api.getAssemblies.mockResolvedValue([]);
      api.getSettings.mockResolvedValue(settingsFixture({ language: 'en' }));
    });
    await state().bootstrap();
    expect(state()).toMatchObject({ session: null, selectedProfile: null, isBooting: false, error: null });
    expect(state().settings?.language).toBe('en');
  });

  it('goes on when clearing the progress fails', async () => {
    const { state } = setup((api) => api.clearLauncherProgress.mockRejectedValue('no'));
    await state().bootstrap();
    expect(state().session).toEqual(sessionFixture);
  });

  it('reads a failed news request as no news', async () => {
    const { state } = setup((api) => api.getNews.mockRejectedValue('error sending request for url (https://api/news)'));
    await state().bootstrap();
    expect(state()).toMatchObject({ news: [], session: sessionFixture, isBooting: false, error: null, notice: null });
  });

  it('shows why a boot failed and keeps no account', async () => {
    const { state } = setup((api) => api.getAssemblies.mockRejectedValue('Could not resolve host: api.tarnvel.net'));
    await state().bootstrap();
    expect(state()).toMatchObject({
      isBooting: false,
      error: 'Failed to boot launcher',
      session: null,
      settings: null,
      assemblies: [],
      notice: {
        type: 'error',
        message: 'Нет соединения с интернетом или сервер недоступен. Причина: Could not resolve host: api.tarnvel.net',
      },
    });
  });

  it('takes the message of an error object and titles other failures as errors', async () => {
    const { state } = setup((api) => api.getSettings.mockRejectedValue(new Error('settings are unreadable')));
    await state().bootstrap();
    expect(state().error).toBe('settings are unreadable');
    expect(state().notice?.message).toBe('Ошибка. Причина: settings are unreadable');
  });

  it('keeps what an earlier boot loaded when a later one fails', async () => {
    const { api, state } = setup();
    await state().bootstrap();
    api.restoreSession.mockRejectedValue('failed to read session.json');
    await state().bootstrap();
    expect(state()).toMatchObject({ session: sessionFixture, assemblies: serversFixture, isBooting: false });
    expect(state().error).toBe('Failed to boot launcher');
  });
});

describe('debug lines', () => {
  it('stamps each line with the local time and keeps the last 80', () => {
    let clock = new Date(2026, 0, 2, 9, 5, 7);
    const api = fakeApi();
    const store = createLauncherStore({ api, now: () => clock });
    store.getState().appendDebugLine('[app] first');
    expect(store.getState().debugLines).toEqual(['09:05:07 [app] first']);
    clock = new Date(2026, 0, 2, 21, 0, 0);
    for (let i = 2; i <= 81; i++) store.getState().appendDebugLine(`line ${i}`);
    const lines = store.getState().debugLines;
    expect(lines).toHaveLength(80);
    expect(lines[0]).toBe('21:00:00 line 2');
    expect(lines[79]).toBe('21:00:00 line 81');
  });

  // The back end numbers its records; each reaches the page under two names through two
  // handles, and the poll brings the newest ahead of records still queued as events.
  it.each([
    ['one record delivered four times', [5, 5, 5, 5], [5]],
    ['an older record after a newer one', [5, 3, 6], [5, 6]],
    ["the poll's newest, then events still queued", [7, 4, 5, 6, 7, 8], [7, 8]],
  ])('shows %s once each, never going back', (_, delivered, shown) => {
    const { state } = setup();
    const record = (seq: number) => ({ stage: 'install', percent: seq, detail: `Обработано ${seq}/20`, seq });
    const seen: (number | null | undefined)[] = [];
    for (const seq of delivered) {
      state().handleLauncherProgress(record(seq));
      if (seen.at(-1) !== state().progress?.seq) seen.push(state().progress?.seq);
    }
    expect(seen).toEqual(shown);
    expect(unstamped(state().debugLines)).toEqual(shown.map((seq) => `[progress] install ${seq}% Обработано ${seq}/20`));
  });

  it('shows a record of another sender, without a number, as it comes', () => {
    const { state } = setup();
    state().handleLauncherProgress({ stage: 'install', percent: 42, detail: 'Скачиваем файлы', speed: '1.5 MB/s' });
    state().handleLauncherProgress({ stage: 'auth', percent: 0 });
    expect(unstamped(state().debugLines)).toEqual(['[progress] install 42% Скачиваем файлы 1.5 MB/s', '[progress] auth 0%']);
    expect(state().progress).toEqual({ stage: 'auth', percent: 0 });
  });
});

describe('store updates', () => {
  it('notifies only when a member changes', () => {
    const { store, state } = setup();
    const listener = vi.fn();
    store.subscribe(listener);
    state().selectProfile(null);
    store.setState((current) => current);
    expect(listener).not.toHaveBeenCalled();
    state().selectProfile(serversFixture[1]);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(state().selectedProfile).toBe(serversFixture[1]);
  });
});
