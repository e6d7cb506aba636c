// Stand-ins for the screens until they land, just enough to see the engine work. The
// browser tests find: the sign-in view by ".auth-dialog-card", the server cards as
// "button.server-card" (".selected" on the chosen one) and the Play button as
// ".play-button"; the real screens keep these class names.

import { ChevronRight } from 'lucide-react';
import { useEffect } from 'react';
import { translate } from '../i18n';
import { useLauncherLanguage } from '../store';
import type { MainViewProps } from './screens';

export function AuthViewPlaceholder() {
  const language = useLauncherLanguage();
  return (
    <section className="placeholder-screen">
      <div className="auth-dialog-card">
        <h2>{translate(language, 'auth.loginTab')}</h2>
      </div>
    </section>
  );
}

export function MainViewPlaceholder(props: MainViewProps) {
  const { assemblies, selectedProfile, settings, isLaunching, onSelectProfile, onLaunch, onPageChange } = props;
  const language = settings?.language ?? 'ru';
  useEffect(() => onPageChange('main'), [onPageChange]);
  const title = (server: { name: string; serverName?: string | null }) =>
    (server.serverName || server.name).toUpperCase();
  return (
    <section className="placeholder-screen placeholder-main">
      <div className="placeholder-servers">
        {assemblies.map((server) => (
          <button
            type="button"
            key={server.name}
            className={`server-card${server.name === selectedProfile?.name ? ' selected' : ''}`}
            onClick={() => onSelectProfile(server)}
          >
            {title(server)}
          </button>
        ))}
      </div>
      <div className="placeholder-side">
        {selectedProfile ? <h2>{title(selectedProfile)}</h2> : <p>{translate(language, 'main.pickServer')}</p>}
        <button type="button" className="play-button" disabled={isLaunching} onClick={onLaunch}>
          {translate(language, isLaunching ? 'main.launching' : 'main.play')}
          <ChevronRight aria-hidden="true" size={18} />
        </button>
      </div>
    </section>
  );
}
