import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLauncherStore } from '../store/launcherStore';
import { fakeApi } from '../test/fakeApi';
import { HIDDEN_WINDOW_CLASS, useCurrentOnShow } from './currentOnShow';

// The web view holds back a hidden page's timers: the clock moves on, the timers do not.
function setVisibility(state: 'hidden' | 'visible') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

async function startedGame() {
  const api = fakeApi();
  const store = createLauncherStore({ api });
  await store.getState().bootstrap();
  await store.getState().launchSelectedProfile();
  api.clearLauncherProgress.mockClear();
  return { api, state: () => store.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  setVisibility('visible');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a window shown again after the game', () => {
  it.each([
    // hidden for, card still shown, notice still shown
    [1000, true, true],
    [2550, true, false],
    [60000, false, false],
  ])('after %i ms hidden: card shown %s, notice shown %s', async (hiddenMs, cardShown, noticeShown) => {
    const { api, state } = await startedGame();
    const { unmount } = renderHook(() => useCurrentOnShow());
    setVisibility('hidden');
    expect(document.documentElement.classList.contains(HIDDEN_WINDOW_CLASS)).toBe(true);
    vi.setSystemTime(Date.now() + hiddenMs);
    expect(state().progress).not.toBeNull();

    setVisibility('visible');
    expect(state().progress !== null).toBe(cardShown);
    expect(state().notice !== null).toBe(noticeShown);
    expect(api.clearLauncherProgress).toHaveBeenCalledTimes(cardShown ? 0 : 1);
    await vi.advanceTimersByTimeAsync(20);
    expect(document.documentElement.classList.contains(HIDDEN_WINDOW_CLASS)).toBe(false);

    // What was not due yet keeps its time, and nothing fires twice.
    await vi.advanceTimersByTimeAsync(2600);
    expect(state().progress).toBeNull();
    expect(state().notice).toBeNull();
    expect(api.clearLauncherProgress).toHaveBeenCalledTimes(1);
    unmount();
  });

  it('a visible window keeps the card for 2600 ms', async () => {
    const { state } = await startedGame();
    const { unmount } = renderHook(() => useCurrentOnShow());
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(2599);
    expect(state().progress).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(state().progress).toBeNull();
    unmount();
  });
});
