// The page in the "debug-console" window: the launcher window's debug lines as it last
// sent them. It calls no command and does not boot.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { DebugConsoleSyncPayload } from '../../api/types';
import { normalizeLanguage, translate } from '../../i18n';
import { useLauncherApi } from '../../store';
import './debug.css';

export const DEBUG_VIEW_LINE_LIMIT = 200;

// How close to the end (in pixels) the view counts as following the newest line.
const FOLLOW_SLACK_PX = 24;

const INITIAL_STATE: DebugConsoleSyncPayload = {
  lines: [],
  language: 'ru',
  selectedProfileName: null,
  isLaunching: false,
};

export function DebugConsoleView() {
  const api = useLauncherApi();
  const [state, setState] = useState<DebugConsoleSyncPayload>(INITIAL_STATE);
  const language = normalizeLanguage(state.language);
  const body = useRef<HTMLElement>(null);
  // Like any log viewer: stay at the newest line until the player scrolls up, and follow
  // again once they scroll back down to it.
  const following = useRef(true);

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | undefined;
    api
      .onDebugConsoleSync((payload) => {
        if (alive) setState(payload);
      })
      .then(
        (unlisten) => {
          if (alive) stop = unlisten;
          else unlisten();
        },
        (error: unknown) => console.error('[launcher.ui] debug console subscribe error', error),
      );
    return () => {
      alive = false;
      stop?.();
    };
  }, [api]);

  useEffect(() => {
    api
      .setWindowTitle(api.getCurrentWindowLabel(), `Tarnvel ${translate(language, 'debug.windowTitle')}`)
      .catch((error: unknown) => console.error('[launcher.ui] debug console title error', error));
  }, [api, language]);

  const lines = Array.isArray(state.lines) ? state.lines.slice(-DEBUG_VIEW_LINE_LIMIT) : [];

  useLayoutEffect(() => {
    const element = body.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [state.lines]);

  const onScroll = () => {
    const element = body.current;
    if (!element) return;
    following.current =
      element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_SLACK_PX;
  };

  return (
    <main className="debug-window-root">
      <header className="debug-window-header">
        <div className="debug-window-heading">
          <span className="debug-window-label">{translate(language, 'debug.windowLabel')}</span>
          <h1>{translate(language, 'debug.windowTitle')}</h1>
          <p>{translate(language, 'debug.windowSubtitle')}</p>
        </div>
        <div className="debug-window-status">
          <strong>{state.selectedProfileName ?? translate(language, 'debug.noProfile')}</strong>
          <span>{translate(language, state.isLaunching ? 'debug.statusLaunching' : 'debug.statusIdle')}</span>
        </div>
      </header>
      <section className="debug-window-body" ref={body} onScroll={onScroll}>
        {lines.length === 0 ? (
          <p className="debug-window-empty">{translate(language, 'debug.empty')}</p>
        ) : (
          lines.map((line, index) => (
            <div className="debug-window-line" key={index}>
              {String(line)}
            </div>
          ))
        )}
      </section>
    </main>
  );
}
