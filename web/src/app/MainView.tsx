import { useEffect, useMemo, useState } from 'react';
import type { LauncherApi } from '../api/launcherApi';
import type { ServerProfile } from '../api/types';
import { HomePage } from '../features/home/HomePage';
import { ModsPage } from '../features/mods/ModsPage';
import { ProfilePage } from '../features/profile/ProfilePage';
import { SettingsView } from '../features/settings/SettingsView';
import { useSettingsEdit } from '../features/settings/useSettingsEdit';
import { translator } from '../i18n';
import { useLauncherApi } from '../store';
import { windowActionsOf } from '../ui/WindowButtons';
import type { MainPage, MainViewProps } from './screens';
import { TitleBar } from './TitleBar';
import './main.css';

function bindApi(api: LauncherApi) {
  const window = windowActionsOf(api);
  const mods = {
    getOptionalMods: (server: ServerProfile) => api.getOptionalMods(server),
    saveOptionalMods: (server: ServerProfile, selected: string[]) => api.saveOptionalMods(server, selected),
  };
  return { window, mods, openExternal: (url: string) => api.openExternal(url) };
}

// The signed-in launcher: the title bar over one of four pages. It keeps the settings
// being edited (through the settings feature's hook), whose language the whole view
// speaks before they are saved.
export function MainView(props: MainViewProps) {
  const { selectedProfile } = props;
  const launcherApi = useLauncherApi();
  const { window: windowActions, mods: modsApi, openExternal } = useMemo(() => bindApi(launcherApi), [launcherApi]);
  const [page, setPage] = useState<MainPage>('main');
  const settingsEdit = useSettingsEdit();

  const onPageChange = props.onPageChange;
  useEffect(() => {
    onPageChange(page);
  }, [page, onPageChange]);

  const language = settingsEdit.language;
  const t = useMemo(() => translator(language), [language]);
  const toMain = () => setPage('main');

  let body;
  if (page === 'profile') {
    body = (
      <ProfilePage
        t={t}
        profile={props.profile}
        serverName={selectedProfile?.serverName ?? null}
        onBack={toMain}
        onLogout={props.onLogout}
      />
    );
  } else if (page === 'mods') {
    body = <ModsPage t={t} language={language} server={selectedProfile} api={modsApi} onBack={toMain} />;
  } else if (page === 'settings' && settingsEdit.edited) {
    body = <SettingsView edit={settingsEdit} t={t} onLeave={toMain} />;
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
