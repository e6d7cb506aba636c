import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { ChevronRight, LogOut, Newspaper, Settings } from 'lucide-react';
import logo from '../../artwork/logo.svg';
import corvamelle from '../../artwork/corvamelle.svg?no-inline';
import type { Translate } from '../../i18n';
import { Avatar } from '../../ui/Avatar';
import { newsUrl } from '../../ui/links';
import { networkImage } from '../../ui/safeUrl';
import { dragOnPress } from '../../ui/windowDrag';
import {
  fittedTitleScale,
  serverCardBackground,
  serverFeatureLines,
  serverOnlineText,
  serverTitle,
  type OnlineLine,
  type ServerFacts,
} from './servers';

export interface NewsFacts {
  id?: unknown;
  title?: string | null;
  summary?: string | null;
  content?: string | null;
  images?: unknown;
}

export interface ProfileFacts {
  uuid?: string | null;
  nickname?: string | null;
}

interface HomePageProps<S extends ServerFacts> {
  t: Translate;
  profile: ProfileFacts | null;
  assemblies: S[];
  selectedProfile: S | null;
  news: NewsFacts[];
  isLaunching: boolean;
  onSelectProfile(server: S): void;
  onLaunch(): unknown;
  onLogout(): unknown;
  onOpenPage(page: 'profile' | 'settings' | 'mods'): void;
  openExternal(url: string): unknown;
  startDrag(): unknown;
}

function OnlineRow({ line, large }: { line: OnlineLine; large?: boolean }) {
  return (
    <span className={`server-online ${line.kind}${large ? ' large' : ''}`}>
      <span className="online-dot" aria-hidden="true" />
      {line.text}
    </span>
  );
}

const quietly = (action: () => unknown) => {
  Promise.resolve()
    .then(action)
    .catch(() => undefined);
};

// The selected server's title, shrunk to the panel's width (never below 0.7) and clipped
// beyond that.
function FittedTitle({ title }: { title: string }) {
  const measure = useRef<HTMLSpanElement>(null);
  const visible = useRef<HTMLHeadingElement>(null);
  const [scale, setScale] = useState(1);

  const fit = useCallback(() => {
    if (!measure.current || !visible.current) return;
    const panel = visible.current.clientWidth;
    const text = measure.current.getBoundingClientRect().width;
    setScale((current) => fittedTitleScale(panel, text, current));
  }, []);

  useLayoutEffect(() => {
    fit();
    const element = visible.current;
    if (typeof ResizeObserver !== 'undefined' && element) {
      const observer = new ResizeObserver(fit);
      observer.observe(element);
      return () => observer.disconnect();
    }
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, [fit, title]);

  return (
    <>
      <span className="server-title-measure" ref={measure} aria-hidden="true">
        {title}
      </span>
      <h1 className="focus-server-logo" ref={visible} style={{ '--server-title-scale': scale } as CSSProperties}>
        {title}
      </h1>
    </>
  );
}

export function HomePage<S extends ServerFacts>(props: HomePageProps<S>) {
  const { t, assemblies, selectedProfile, news, isLaunching } = props;
  const drag = dragOnPress(props.startDrag);
  const first = news[0] ?? null;
  const firstImage = first && Array.isArray(first.images) ? networkImage(first.images[0]) : null;
  const newsText = first ? first.summary || first.content || t('main.news.fallbackText') : t('main.news.fallbackText');
  const nickname = props.profile?.nickname || t('main.profile.rolePlayer');
  const online = selectedProfile ? serverOnlineText(selectedProfile, t) : null;

  return (
    <div className="home-page page-transition">
      <section className="server-column" aria-label="servers">
        {assemblies.map((server, index) => {
          const line = serverOnlineText(server, t);
          const selected = selectedProfile !== null && server.name === selectedProfile.name;
          return (
            <button
              type="button"
              key={`${server.name}-${index}`}
              className={`server-card${selected ? ' selected' : ''}`}
              style={{ backgroundImage: serverCardBackground(server, index, corvamelle) }}
              onClick={() => props.onSelectProfile(server)}
            >
              <span className="server-card-title">{serverTitle(server)}</span>
              {line && <OnlineRow line={line} />}
            </button>
          );
        })}
      </section>

      <aside className="side-panel">
        {selectedProfile ? (
          <>
            <div className="side-account-row">
              <button type="button" className="profile-chip" onClick={() => props.onOpenPage('profile')}>
                <Avatar uuid={props.profile?.uuid} name={nickname} />
                {t('main.profile.title')}
              </button>
              <button type="button" className="logout-chip" onClick={() => quietly(props.onLogout)}>
                <LogOut size={18} aria-hidden="true" />
                {t('main.profile.logoutFull')}
              </button>
            </div>
            <div className="focus-server" data-drag-region onMouseDown={drag}>
              <FittedTitle title={serverTitle(selectedProfile)} />
              {online && <OnlineRow line={online} large />}
            </div>
            <ul className="feature-lines" data-drag-region onMouseDown={drag}>
              {serverFeatureLines(selectedProfile, t).map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
            <div className="side-actions">
              <button type="button" className="play-button" disabled={isLaunching} onClick={() => quietly(props.onLaunch)}>
                {isLaunching ? t('main.launching') : t('main.play')}
                <ChevronRight size={20} aria-hidden="true" />
              </button>
              <div className="side-text-buttons">
                <button type="button" className="text-button" onClick={() => props.onOpenPage('settings')}>
                  <Settings size={16} aria-hidden="true" />
                  {t('main.settings')}
                </button>
                <button type="button" className="text-button" onClick={() => props.onOpenPage('mods')}>
                  <Newspaper size={16} aria-hidden="true" />
                  {t('main.mods.button')}
                </button>
              </div>
              <button
                type="button"
                className={`news-card${firstImage ? ' with-image' : ''}`}
                style={firstImage ? { backgroundImage: firstImage } : undefined}
                onClick={() => quietly(() => props.openExternal(newsUrl(first)))}
              >
                <span className="micro-label">{t('main.news.label')}</span>
                <span className="news-card-title">{first?.title || t('main.news.fallbackTitle')}</span>
                <span className="news-card-text">{newsText}</span>
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="side-placeholder">{t('main.pickServer')}</p>
            <div className="side-actions">
              <button type="button" className="play-button" disabled>
                {t('main.play')}
                <ChevronRight size={20} aria-hidden="true" />
              </button>
            </div>
          </>
        )}
      </aside>

      <img className="corner-logo" src={logo} alt="Tarnvel" draggable={false} />
    </div>
  );
}
