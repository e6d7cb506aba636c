import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadProgress } from '../../api/types';
import { startProgressPolling } from './progressPolling';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('progress polling', () => {
  it('asks at once and every 250 ms, passing on records and skipping nulls', async () => {
    const answers: (DownloadProgress | null)[] = [null, { stage: 'install', percent: 10 }, { stage: 'install', percent: 20 }];
    const api = { getLauncherProgress: vi.fn(async () => answers.shift() ?? null) };
    const seen: DownloadProgress[] = [];
    const stop = startProgressPolling(api, (progress) => seen.push(progress));
    expect(api.getLauncherProgress).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(api.getLauncherProgress).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(api.getLauncherProgress).toHaveBeenCalledTimes(3);
    expect(seen).toEqual([
      { stage: 'install', percent: 10 },
      { stage: 'install', percent: 20 },
    ]);
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.getLauncherProgress).toHaveBeenCalledTimes(3);
  });

  it('drops an answer that arrives after the stop', async () => {
    let answer: (progress: DownloadProgress) => void = () => undefined;
    const api = { getLauncherProgress: vi.fn(() => new Promise<DownloadProgress | null>((resolve) => (answer = resolve))) };
    const onProgress = vi.fn();
    const stop = startProgressPolling(api, onProgress);
    stop();
    answer({ stage: 'launch', percent: 50 });
    await vi.advanceTimersByTimeAsync(0);
    expect(onProgress).not.toHaveBeenCalled();
  });

  it('keeps polling after a failed call and says so in the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const api = {
      getLauncherProgress: vi
        .fn<() => Promise<DownloadProgress | null>>()
        .mockRejectedValueOnce('Command get_launcher_progress not found')
        .mockResolvedValue({ stage: 'install', percent: 3 }),
    };
    const onProgress = vi.fn();
    const stop = startProgressPolling(api, onProgress);
    await vi.advanceTimersByTimeAsync(250);
    stop();
    expect(error).toHaveBeenCalledWith('[launcher.ui] getLauncherProgress error', 'Command get_launcher_progress not found');
    expect(onProgress).toHaveBeenCalledWith({ stage: 'install', percent: 3 });
  });
});
