import { useEffect } from 'react';
import type { LauncherApi } from '../../api/launcherApi';
import type { LauncherSettings } from '../../api/types';

// Mirrors the debug lines into the debug console window whenever they, the launching
// state, the language, the selected server or the switch change, while the switch is on.
export function useDebugConsoleSync(
  api: Pick<LauncherApi, 'syncDebugConsole'>,
  values: {
    enabled: boolean;
    lines: string[];
    language: string;
    selectedProfileName: string | null;
    isLaunching: boolean;
  },
) {
  const { enabled, lines, language, selectedProfileName, isLaunching } = values;
  useEffect(() => {
    if (!enabled) return;
    api.syncDebugConsole({ lines, language, selectedProfileName, isLaunching }).catch((error: unknown) => {
      console.error('[launcher.ui] debug console payload sync error', error);
    });
  }, [api, enabled, lines, language, selectedProfileName, isLaunching]);
}

// Keeps the back end's debug terminal open while the stored switch is on and closes it
// when it is off; asked again whenever the settings object changes.
export function useDebugTerminal(
  api: Pick<LauncherApi, 'openDebugTerminal' | 'closeDebugTerminal'>,
  settings: LauncherSettings | null,
) {
  useEffect(() => {
    if (!settings) return;
    const request = settings.debugConsoleEnabled
      ? api.openDebugTerminal()
      : api.closeDebugTerminal().catch(() => undefined);
    request.catch((error: unknown) => console.error('[launcher.ui] debug window sync error', error));
  }, [api, settings]);
}
