import { Minus, X } from 'lucide-react';
import type { LauncherApi } from '../api/launcherApi';

export interface WindowActions {
  minimize(): unknown;
  close(): unknown;
  startDrag(): unknown;
}

export function windowActionsOf(api: Pick<LauncherApi, 'minimizeWindow' | 'closeWindow' | 'startWindowDrag'>): WindowActions {
  return {
    minimize: () => api.minimizeWindow(),
    close: () => api.closeWindow(),
    startDrag: () => api.startWindowDrag(),
  };
}

const quietly = (action: () => unknown) => () => {
  Promise.resolve()
    .then(action)
    .catch(() => undefined);
};

export function WindowButtons({ actions }: { actions: WindowActions }) {
  return (
    <div className="reference-window-buttons">
      <button type="button" className="reference-window-button" aria-label="minimize" onClick={quietly(actions.minimize)}>
        <Minus size={22} aria-hidden="true" />
      </button>
      <button type="button" className="reference-window-button close" aria-label="close" onClick={quietly(actions.close)}>
        <X size={22} aria-hidden="true" />
      </button>
    </div>
  );
}
