import { useEffect, useMemo, useState } from 'react';
import type { LauncherApi } from '../api/launcherApi';
import type { LauncherSettings, ServerProfile } from '../api/types';
import type { MainPage, MainViewProps } from './screens';
import { formatGigabytes, formatMegabytes, normalizeLanguage, translator } from '../i18n';
import { ModsPage } from '../features/mods/ModsPage';
import { ProfilePage } from '../features/profile/ProfilePage';
import { memoryCeiling, sliderMaximum, DEFAULT_CEILING_MB, DEFAULT_RAM_MB } from '../features/settings/memory';
import { SettingsPage } from '../features/settings/SettingsPage';
import { useLauncherApi, useLauncherStore } from '../store';
import type { WindowActions } from '../ui/WindowButtons';
import { HomePage } from '../features/home/HomePage';
import { TitleBar } from './TitleBar';
import './main.css';

function bindApi(api: LauncherApi) {
  const window: WindowActions = {
    minimize: () => api.minimizeWindow(),
    close: () => api.closeWindow(),
    startDrag: () => api.startWindowDrag(),
  };
  const mods = {
    getOptionalMods: (server: ServerProfile) => api.getOptionalMods(server),
    saveOptionalMods: (server: ServerProfile, selected: string[]) => api.saveOptionalMods(server, selected),
  };
  return { window, mods, openExternal: (url: string) => api.openExternal(url) };
}

// The signed-in launcher: the title bar over one of four pages. It keeps the settings
// being edited, whose language the whole view speaks before they are saved.
export function MainView(props: MainViewProps) {
  const { settings, selectedProfile } = props;
  const launcherApi = useLauncherApi();
  const isGameRunning = useLauncherStore((state) => state.isGameRunning);
  const { window: windowActions, mods: modsApi, openExternal } = useMemo(() => bindApi(launcherApi), [launcherApi]);
  const [page, setPage] = useState<MainPage>('main');
  const [editedSettings, setEditedSettings] = useState(settings);
  const [gameDirectoryInput, setGameDirectoryInput] = useState(settings?.gameDirectory ?? '');
  const [totalMemoryMb, setTotalMemoryMb] = useState(DEFAULT_CEILING_MB);
  const [appVersion, setAppVersion] = useState('');

  // A new stored settings object (boot, sign-in, save) replaces the edits.
  useEffect(() => {
    setEditedSettings(settings);
    setGameDirectoryInput(settings?.gameDirectory ?? '');
  }, [settings]);

  useEffect(() => {
    let alive = true;
    launcherApi.getSystemMemoryMb().then(
      (mb: unknown) => alive && setTotalMemoryMb(memoryCeiling(mb)),
      () => alive && setTotalMemoryMb(DEFAULT_CEILING_MB),
    );
    launcherApi.getAppVersion().then(
      (version: unknown) => alive && setAppVersion(typeof version === 'string' ? version : ''),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [launcherApi]);

  const onPageChange = props.onPageChange;
  useEffect(() => {
    onPageChange(page);
  }, [page, onPageChange]);

  const language = normalizeLanguage(editedSettings?.language ?? settings?.language);
  const t = useMemo(() => translator(language), [language]);

  const saveSettings = () => {
    if (!editedSettings) return;
    const next: LauncherSettings = {
      ...editedSettings,
      gameDirectory: gameDirectoryInput || editedSettings.gameDirectory,
      ramMb: Math.min(editedSettings.ramMb ?? DEFAULT_RAM_MB, sliderMaximum(totalMemoryMb)),
    };
    setEditedSettings(next);
    Promise.resolve()
      .then(() => props.onSaveSettings(next))
      .catch(() => undefined);
    setPage('main');
  };

  const cancelSettings = () => {
    setEditedSettings(settings);
    setGameDirectoryInput(settings?.gameDirectory ?? '');
    setPage('main');
  };

  let body;
  if (page === 'profile') {
    body = (
      <ProfilePage
        t={t}
        profile={props.profile}
        serverName={selectedProfile?.serverName ?? null}
        onBack={() => setPage('main')}
        onLogout={props.onLogout}
      />
    );
  } else if (page === 'mods') {
    body = <ModsPage t={t} language={language} server={selectedProfile} api={modsApi} onBack={() => setPage('main')} />;
  } else if (page === 'settings' && editedSettings) {
    body = (
      <SettingsPage
        t={t}
        formatMegabytes={(mb) => formatMegabytes(language, mb)}
        formatGigabytes={(mb) => formatGigabytes(language, mb)}
        edited={editedSettings}
        stored={settings}
        gameDirectoryInput={gameDirectoryInput}
        totalMemoryMb={totalMemoryMb}
        appVersion={appVersion}
        server={selectedProfile}
        resetBlocked={props.isLaunching || isGameRunning}
        onEdit={(change) => setEditedSettings((current) => (current ? { ...current, ...change } : current))}
        onGameDirectoryInput={setGameDirectoryInput}
        pickGameDirectory={(current) => launcherApi.pickGameDirectory(current)}
        onReset={(server, folder) => props.onResetAssembly(server as ServerProfile, folder)}
        onBack={() => setPage('main')}
        onCancel={cancelSettings}
        onSave={saveSettings}
        startDrag={windowActions.startDrag}
      />
    );
  } else {
    body = (
      <HomePage
        t={t}
        profile={props.profile}
        assemblies={props.assemblies}
        selectedProfile={selectedProfile}
        news={props.news}
        isLaunching={props.isLaunching}
        onSelectProfile={props.onSelectProfile}
        onLaunch={props.onLaunch}
        onLogout={props.onLogout}
        onOpenPage={setPage}
        openExternal={openExternal}
        startDrag={windowActions.startDrag}
      />
    );
  }

  return (
    <div className="reference-shell home-reference-shell" data-page={page}>
      <TitleBar t={t} window={windowActions} openExternal={openExternal} />
      <main className="reference-page" key={page}>
        {body}
      </main>
    </div>
  );
}
