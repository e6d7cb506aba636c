import { useEffect } from 'react';
import type { LauncherApi } from '../../api/launcherApi';
import type { DownloadProgress } from '../../api/types';

export const PROGRESS_POLL_MS = 250;

// Asks for the back end's last progress record at once and then every 250 ms; answers
// that arrive after the stop are dropped.
export function startProgressPolling(
  api: Pick<LauncherApi, 'getLauncherProgress'>,
  onProgress: (progress: DownloadProgress) => void,
): () => void {
  let active = true;
  const poll = () => {
    api.getLauncherProgress().then(
      (progress) => {
        if (active && progress) onProgress(progress);
      },
      (error: unknown) => console.error('[launcher.ui] getLauncherProgress error', error),
    );
  };
  poll();
  const timer = setInterval(poll, PROGRESS_POLL_MS);
  return () => {
    active = false;
    clearInterval(timer);
  };
}

export function useProgressPolling(
  isLaunching: boolean,
  api: Pick<LauncherApi, 'getLauncherProgress'>,
  onProgress: (progress: DownloadProgress) => void,
) {
  useEffect(() => (isLaunching ? startProgressPolling(api, onProgress) : undefined), [isLaunching, api, onProgress]);
}
