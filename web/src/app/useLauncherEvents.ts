import { useEffect } from 'react';
import type { UnlistenFn } from '../bridge';
import type { LauncherApi } from '../api/launcherApi';
import type { LauncherStore } from '../store';

// The back end's progress, log and game-state events, subscribed once for the view's life.
export function useLauncherEvents(
  store: LauncherStore,
  api: Pick<LauncherApi, 'onLauncherProgress' | 'onLauncherLog' | 'onMinecraftRuntimeState'>,
  onGameState: (running: boolean) => void,
) {
  useEffect(() => {
    let alive = true;
    const stops: UnlistenFn[] = [];
    // A subscription that completes after the view has gone is stopped at once.
    const keep = (subscription: Promise<UnlistenFn>, what: string) =>
      subscription.then(
        (stop) => {
          if (alive) stops.push(stop);
          else stop();
        },
        (error: unknown) => console.error(`[launcher.ui] ${what} subscription error`, error),
      );

    console.info('[launcher.ui] subscribing to launcher progress events');
    keep(
      api
        .onLauncherProgress((progress) => {
          // Written for the records taken only: each reaches the page up to four times.
          if (store.getState().handleLauncherProgress(progress)) {
            console.info('[launcher.ui] progress event', progress);
          }
        })
        .then((stop) => {
          console.info('[launcher.ui] launcher progress events subscribed');
          return () => {
            console.info('[launcher.ui] unsubscribing from launcher progress events');
            stop();
            store.getState().clearProgress();
          };
        }),
      'progress',
    );
    keep(
      api.onLauncherLog((line) => {
        if (alive) store.getState().appendDebugLine(String(line));
      }),
      'log',
    );
    keep(
      api.onMinecraftRuntimeState((running) => {
        store.getState().setGameRunning(running === true);
        onGameState(running === true);
      }),
      'game state',
    );
    return () => {
      alive = false;
      stops.splice(0).forEach((stop) => stop());
    };
  }, [store, api, onGameState]);
}
