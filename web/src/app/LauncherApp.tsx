// The root view. In the "debug-console" window it is the debug console and nothing else;
// in the launcher window it boots, follows the back end's events and shows the splash,
// then the sign-in view or the main view under the progress card and notice.

import { useCallback, useEffect, useRef, useState } from 'react';
import { DEBUG_CONSOLE_WINDOW_LABEL } from '../api/launcherApi';
import { AuthView } from '../features/auth/AuthView';
import { DebugConsoleView } from '../features/debug/DebugConsoleView';
import { useDebugConsoleSync, useDebugTerminal } from '../features/debug/debugConsoleSync';
import { useProgressPolling } from '../features/play/progressPolling';
import { translate } from '../i18n';
import { useLauncherApi, useLauncherLanguage, useLauncherStore, useLauncherStoreApi } from '../store';
import { useBenchProbe } from './benchProbe';
import { useCurrentOnShow } from './currentOnShow';
import { useDiscordActivity } from './discordActivity';
import { MainView } from './MainView';
import type { MainPage } from './screens';
import { ToastStack } from './ToastStack';
import { useLauncherEvents } from './useLauncherEvents';
import './app.css';

export function LauncherApp() {
  const api = useLauncherApi();
  const [isDebugWindow] = useState(() => api.getCurrentWindowLabel() === DEBUG_CONSOLE_WINDOW_LABEL);
  return isDebugWindow ? <DebugConsoleView /> : <LauncherWindow />;
}

function LauncherWindow() {
  const api = useLauncherApi();
  const store = useLauncherStoreApi();
  const state = useLauncherStore();
  const language = useLauncherLanguage();
  const [currentPage, setCurrentPage] = useState<MainPage>('main');
  // For the Discord activity: the game counts as running from the back end's word or
  // from a "launch" record at 100 %; only the back end's "not running" clears it.
  const [isGameRunning, setGameRunning] = useState(false);

  const booted = useRef(false);
  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    void store.getState().bootstrap();
  }, [store]);

  useLauncherEvents(store, api, setGameRunning);
  useCurrentOnShow();
  useBenchProbe(store);

  useEffect(() => {
    if (state.progress?.stage === 'launch' && state.progress.percent >= 100) setGameRunning(true);
  }, [state.progress]);

  const applyProgress = useCallback(
    (progress: Parameters<typeof state.handleLauncherProgress>[0]) => store.getState().handleLauncherProgress(progress),
    [store],
  );
  useProgressPolling(state.isLaunching, api, applyProgress);

  useDiscordActivity(store, api, {
    page: currentPage,
    isLaunching: state.isLaunching,
    language,
    isGameRunning,
    session: state.session,
  });

  useDebugTerminal(api, state.settings);
  useDebugConsoleSync(api, {
    enabled: state.settings?.debugConsoleEnabled === true,
    lines: state.debugLines,
    language,
    selectedProfileName: state.selectedProfile?.name ?? null,
    isLaunching: state.isLaunching,
  });

  const onLaunch = useCallback(() => {
    // The failure is already on screen as a notice.
    store.getState().launchSelectedProfile().catch(() => undefined);
  }, [store]);
  const onLogout = useCallback(() => void store.getState().logout(), [store]);

  const view = state.isBooting ? 'splash' : state.session ? 'main' : 'sign-in';
  useEffect(() => console.info(`[launcher.ui] view ${view}`), [view]);

  if (state.isBooting) {
    return (
      <main className="app-frame boot-frame">
        <div className="splash">{translate(language, 'app.booting')}</div>
      </main>
    );
  }

  return (
    <main className="app-frame">
      <div className="window-body window-body-full">
        <ToastStack />
        {state.session ? (
          <MainView
            profile={state.profile}
            selectedProfile={state.selectedProfile}
            assemblies={state.assemblies}
            news={state.news}
            isLaunching={state.isLaunching}
            onPageChange={setCurrentPage}
            onSelectProfile={state.selectProfile}
            onLaunch={onLaunch}
            onLogout={onLogout}
          />
        ) : (
          <AuthView />
        )}
      </div>
    </main>
  );
}
