import { useEffect, useMemo, useState } from 'react';
import { launcherApi } from '../api/launcherApi';
import type { LauncherSettings, NewsItem, ServerProfile, UserProfile } from '../api/types';
import { formatGigabytes, formatMegabytes, normalizeLanguage, translate, type TranslationKey } from '../i18n';
import { ModsPage } from '../mods/ModsPage';
import { ProfilePage } from '../profile/ProfilePage';
import { memoryCeiling, sliderMaximum, DEFAULT_CEILING_MB, DEFAULT_RAM_MB } from '../settings/memory';
import { SettingsPage } from '../settings/SettingsPage';
import type { WindowActions } from '../ui/WindowButtons';
import { HomePage } from './HomePage';
import { TitleBar } from './TitleBar';
import './main.css';

export type MainPage = 'main' | 'profile' | 'mods' | 'settings';

export interface MainViewProps {
  profile: UserProfile | null;
  selectedProfile: ServerProfile | null;
  assemblies: ServerProfile[];
  news: NewsItem[];
  settings: LauncherSettings | null;
  isLaunching: boolean;
  isGameRunning: boolean;
  onPageChange(page: MainPage): void;
  onSelectProfile(server: ServerProfile): void;
  onSaveSettings(settings: LauncherSettings): unknown;
  onResetAssembly(server: ServerProfile, gameDirectory: string): unknown;
  onLaunch(): unknown;
  onLogout(): unknown;
}

const windowActions: WindowActions = {
  minimize: () => launcherApi.minimizeWindow(),
  close: () => launcherApi.closeWindow(),
  startDrag: () => launcherApi.startWindowDrag(),
};

const openExternal = (url: string) => launcherApi.openExternal(url);

const modsApi = {
  getOptionalMods: (server: ServerProfile) => launcherApi.getOptionalMods(server),
  saveOptionalMods: (server: ServerProfile, selected: string[]) => launcherApi.saveOptionalMods(server, selected),
};

// The signed-in launcher: the title bar over one of four pages. It keeps the settings
// being edited, whose language the whole view speaks before they are saved.
export function MainView(props: MainViewProps) {
  const { settings, selectedProfile } = props;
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
  }, []);

  const onPageChange = props.onPageChange;
  useEffect(() => {
    onPageChange(page);
  }, [page, onPageChange]);

  const language = normalizeLanguage(editedSettings?.language ?? settings?.language);
  const t = useMemo(() => (key: string) => translate(language, key as TranslationKey), [language]);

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
        resetBlocked={props.isLaunching || props.isGameRunning}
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
    <div className="reference-shell home-reference-shell">
      <TitleBar t={t} window={windowActions} openExternal={openExternal} />
      <main className="reference-page" key={page}>
        {body}
      </main>
    </div>
  );
}
