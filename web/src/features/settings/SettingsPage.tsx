import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { ArrowLeft, ChevronRight } from 'lucide-react';
import type { Translate } from '../../i18n';
import { dragOnBackground } from '../../ui/windowDrag';
import { isDebugToggle } from './debugShortcut';
import { scaleMarks, sliderFill, sliderMaximum, sliderPosition, MEMORY_MIN_MB, MEMORY_STEP_MB } from './memory';
import { resetFolders } from './resetFolders';
import './settings.css';

export interface SettingsFacts {
  language?: string | null;
  gameDirectory?: string | null;
  ramMb?: number | null;
  autoRam?: boolean | null;
  hideLauncherOnGameStart?: boolean | null;
  debugConsoleEnabled?: boolean | null;
}

export interface SettingsServer {
  name: string;
  serverName?: string | null;
}

type Tab = 'system' | 'info' | 'debug';

const LANGUAGES: [string, string][] = [
  ['ru', 'Русский'],
  ['uk', 'Українська'],
  ['en', 'English'],
];

interface SettingsPageProps<T extends SettingsFacts> {
  t: Translate;
  formatMegabytes(mb: number): string;
  formatGigabytes(mb: number): string;
  edited: T;
  stored: T | null;
  gameDirectoryInput: string;
  totalMemoryMb: number;
  appVersion: string;
  server: SettingsServer | null;
  // A reset is refused while a launch runs or the game is open: it would delete the
  // files the game is using.
  resetBlocked: boolean;
  onEdit(change: Partial<T>): void;
  onGameDirectoryInput(text: string): void;
  pickGameDirectory(current: string): Promise<string | null>;
  onReset(server: SettingsServer, gameDirectory: string): unknown;
  onBack(): void;
  onCancel(): void;
  onSave(): void;
  startDrag(): unknown;
}

export function SettingsPage<T extends SettingsFacts>(props: SettingsPageProps<T>) {
  const { t, edited, server } = props;
  const [tab, setTab] = useState<Tab>('system');
  const [debugUnlocked, setDebugUnlocked] = useState(false);
  const [confirmingReset, setConfirmingReset] = useState(false);
  const unlocked = useRef(false);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDebugToggle(event)) return;
      event.preventDefault();
      unlocked.current = !unlocked.current;
      setDebugUnlocked(unlocked.current);
      if (unlocked.current) setTab('debug');
      else setTab((current) => (current === 'debug' ? 'system' : current));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const maximum = sliderMaximum(props.totalMemoryMb);
  const ramMb = edited.ramMb ?? 4096;
  const position = sliderPosition(edited.ramMb, maximum);
  const language = (edited.language ?? 'ru').toUpperCase();
  const hideOn = edited.hideLauncherOnGameStart === true;
  const debugOn = edited.debugConsoleEnabled === true;
  const version = props.appVersion || '—';
  const folder = props.gameDirectoryInput || edited.gameDirectory || '';
  const serverLabel = server ? server.serverName || server.name : null;

  const pickFolder = () => {
    const current = props.gameDirectoryInput || props.stored?.gameDirectory || '';
    props.pickGameDirectory(current).then(
      (chosen) => {
        if (typeof chosen === 'string' && chosen !== '') props.onGameDirectoryInput(chosen);
      },
      () => undefined,
    );
  };

  const confirmReset = () => {
    setConfirmingReset(false);
    if (server && !props.resetBlocked) {
      Promise.resolve()
        .then(() => props.onReset(server, folder))
        .catch(() => undefined);
    }
  };

  return (
    <div className="settings-page page-transition">
      <button type="button" className="back-button" onClick={props.onBack}>
        <ArrowLeft size={24} aria-hidden="true" />
        {t('main.backAndSave')}
      </button>

      <div className="settings-panel" data-drag-region onMouseDown={dragOnBackground(props.startDrag)}>
        <header className="settings-head">
          <span className="micro-label">{t('settings.systemConfig')}</span>
          <h1>{t('settings.title')}</h1>
          <p>{t('settings.description')}</p>
        </header>

        {/* The tabs and the page's two actions share a row: the System tab needs the height. */}
        <div className="settings-bar">
          <div className="settings-tabs" role="tablist">
            {(['system', 'info', ...(debugUnlocked ? ['debug'] : [])] as Tab[]).map((name) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={tab === name}
                className={`settings-tab${tab === name ? ' active' : ''}`}
                onClick={() => setTab(name)}
              >
                {t(`settings.tab.${name}`)}
              </button>
            ))}
          </div>
          <div className="settings-actions">
            <button type="button" className="settings-cancel" onClick={props.onCancel}>
              {t('common.cancel')}
            </button>
            <button type="button" className="settings-save" onClick={props.onSave}>
              {t('common.save')}
              <ChevronRight size={18} aria-hidden="true" />
            </button>
          </div>
        </div>

        <div className={`settings-sections ${tab}-sections`}>
          {tab === 'system' && (
            <>
              <section className="settings-card memory-card">
                <div className="settings-card-head">
                  <div>
                    <span className="micro-label">{t('settings.memory.label')}</span>
                    <h2>
                      {t('settings.memory.title')} {props.formatMegabytes(ramMb)}
                    </h2>
                  </div>
                  <span className="memory-badge">{props.formatGigabytes(ramMb)}</span>
                </div>
                <input
                  className="memory-slider"
                  type="range"
                  min={MEMORY_MIN_MB}
                  max={maximum}
                  step={MEMORY_STEP_MB}
                  value={position}
                  style={{ '--ram-fill': `${sliderFill(position, maximum)}%` } as CSSProperties}
                  onChange={(e) => props.onEdit({ ramMb: Number(e.target.value), autoRam: false } as Partial<T>)}
                />
                <div className="memory-scale">
                  {scaleMarks(maximum).map((mb, i) => (
                    <span key={i}>{props.formatGigabytes(mb)}</span>
                  ))}
                </div>
              </section>

              <section className="settings-card folder-card">
                <span className="micro-label">{t('settings.folder.label')}</span>
                <h2>{t('settings.folder.title')}</h2>
                <p>{t('settings.folder.description')}</p>
                <input
                  className="settings-input"
                  name="game-directory"
                  value={props.gameDirectoryInput}
                  placeholder={t('settings.folder.placeholder')}
                  onChange={(e) => props.onGameDirectoryInput(e.target.value)}
                />
                <div className="settings-links">
                  <button type="button" className="link-button" onClick={pickFolder}>
                    {t('settings.folder.select')}
                  </button>
                  <button
                    type="button"
                    className="link-button"
                    onClick={() => props.onGameDirectoryInput(props.stored?.gameDirectory ?? '')}
                  >
                    {t('settings.folder.reset')}
                  </button>
                </div>
              </section>

              <section className="settings-card reset-card">
                <span className="micro-label">{t('main.reset.title')}</span>
                <h2>
                  {t('main.reset.title')}
                  {serverLabel !== null && ` (${serverLabel})`}
                </h2>
                <p>{t('main.reset.body')}</p>
                <p className="settings-note">{t('main.reset.note')}</p>
                <button
                  type="button"
                  className="danger-button"
                  disabled={!server || props.resetBlocked}
                  onClick={() => setConfirmingReset(true)}
                >
                  {t('main.reset.button')}
                </button>
              </section>

              <div className="settings-options system-options">
                <button
                  type="button"
                  className={`option-card${hideOn ? ' active' : ''}`}
                  onClick={() => props.onEdit({ hideLauncherOnGameStart: !hideOn } as Partial<T>)}
                >
                  <span className="option-state">{hideOn ? t('settings.hideLauncher.on') : t('settings.hideLauncher.off')}</span>
                  <strong>{t('settings.hideLauncher.title')}</strong>
                  <span>{t('settings.hideLauncher.description')}</span>
                </button>
                <div className="option-card language-card">
                  <span className="option-state">{language}</span>
                  <strong>{t('settings.language.label')}</strong>
                  <div className="language-buttons">
                    {LANGUAGES.map(([code, label]) => (
                      <button
                        key={code}
                        type="button"
                        className={`language-button${edited.language === code ? ' active' : ''}`}
                        onClick={() => props.onEdit({ language: code } as Partial<T>)}
                      >
                        {label}
                      </button>
                    ))}
                  </div>
                </div>
              </div>
            </>
          )}

          {tab === 'info' && (
            <section className="settings-card info-card">
              <h2>{t('settings.info.title')}</h2>
              <p>{t('settings.info.body1')}</p>
              <p>{t('settings.info.body2')}</p>
              <p>{t('settings.info.body3')}</p>
              <p>
                <strong>{t('settings.info.version')}</strong>: {version}
              </p>
              <div className="update-panel">
                <span className="micro-label">{t('settings.update.title')}</span>
                <div className="update-row">
                  <span>{t('main.settings.currentVersion')}</span>
                  <strong>{version}</strong>
                </div>
                <p>{t('settings.update.body1')}</p>
                <p>{t('settings.update.body2')}</p>
              </div>
            </section>
          )}

          {tab === 'debug' && (
            <div className="settings-options debug-options">
              <button
                type="button"
                className={`option-card wide${debugOn ? ' active' : ''}`}
                onClick={() => props.onEdit({ debugConsoleEnabled: !debugOn } as Partial<T>)}
              >
                <span className="option-state">{debugOn ? t('settings.debug.on') : t('settings.debug.off')}</span>
                <strong>{t('settings.debug.title')}</strong>
                <span>{t('settings.debug.description')}</span>
              </button>
              <div className="option-card readonly">
                <strong>{t('settings.debug.profile')}</strong>
                <code>{server?.name ?? t('settings.notSelected')}</code>
                <span>{t('settings.debug.profileDescription')}</span>
              </div>
              <div className="option-card readonly">
                <strong>{t('settings.debug.memory')}</strong>
                <code>{props.formatMegabytes(ramMb)}</code>
                <span>{t('settings.debug.memoryDescription')}</span>
              </div>
              <div className="option-card readonly">
                <strong>{t('settings.debug.path')}</strong>
                <code>{folder}</code>
                <span>{t('settings.debug.pathDescription')}</span>
              </div>
              <div className="option-card readonly">
                <strong>{t('settings.debug.flags')}</strong>
                <code>{`hideLauncherOnGameStart=${hideOn ? 1 : 0}`}</code>
                <span>{t('settings.debug.unlocked')}</span>
              </div>
            </div>
          )}
        </div>

      </div>

      {confirmingReset && server && (
        <div className="confirm-backdrop" role="presentation">
          <div className="confirm-card" role="alertdialog" aria-modal="true" aria-labelledby="reset-confirm-title">
            <h2 id="reset-confirm-title">
              {t('main.reset.title')} ({serverLabel})
            </h2>
            <p>{t('main.reset.body')}</p>
            <p>{t('main.reset.note')}</p>
            <ul className="confirm-folders">
              {resetFolders(folder, server.name).map((path) => (
                <li key={path}>
                  <code>{path}</code>
                </li>
              ))}
            </ul>
            <div className="confirm-actions">
              <button type="button" className="settings-cancel" onClick={() => setConfirmingReset(false)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="danger-button" disabled={props.resetBlocked} onClick={confirmReset}>
                {t('main.reset.button')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
