import type { CSSProperties } from 'react';
import type { Translate } from '../../i18n';
import { scaleMarks, sliderFill, sliderPosition, MEMORY_MIN_MB, MEMORY_STEP_MB } from './memory';
import type { SettingsFacts } from './settingsFacts';

const LANGUAGES: [string, string][] = [
  ['ru', 'Русский'],
  ['uk', 'Українська'],
  ['en', 'English'],
];

interface SystemTabProps {
  t: Translate;
  formatMegabytes(mb: number): string;
  formatGigabytes(mb: number): string;
  edited: SettingsFacts;
  ramMb: number;
  // The slider's end, from the machine's memory.
  maximum: number;
  gameDirectoryInput: string;
  storedGameDirectory: string;
  serverLabel: string | null;
  canReset: boolean;
  gameRunning: boolean;
  onEdit(change: Partial<SettingsFacts>): void;
  onGameDirectoryInput(text: string): void;
  onPickFolder(): void;
  onAskReset(): void;
}

// Memory, game folder, the server's reset, and the launcher's switches.
export function SystemTab(props: SystemTabProps) {
  return (
    <>
      <MemoryCard {...props} />
      <FolderCard {...props} />
      <ResetCard {...props} />
      <SystemOptions {...props} />
    </>
  );
}

function MemoryCard({ t, formatMegabytes, formatGigabytes, edited, ramMb, maximum, onEdit }: SystemTabProps) {
  const position = sliderPosition(edited.ramMb, maximum);
  return (
    <section className="settings-card memory-card">
      <div className="settings-card-head">
        <div>
          <span className="micro-label">{t('settings.memory.label')}</span>
          <h2>
            {t('settings.memory.title')} {formatMegabytes(ramMb)}
          </h2>
        </div>
        <span className="memory-badge">{formatGigabytes(ramMb)}</span>
      </div>
      <input
        className="memory-slider"
        type="range"
        min={MEMORY_MIN_MB}
        max={maximum}
        step={MEMORY_STEP_MB}
        value={position}
        style={{ '--ram-fill': `${sliderFill(position, maximum)}%` } as CSSProperties}
        onChange={(e) => onEdit({ ramMb: Number(e.target.value), autoRam: false })}
      />
      <div className="memory-scale">
        {scaleMarks(maximum).map((mb, i) => (
          <span key={i}>{formatGigabytes(mb)}</span>
        ))}
      </div>
    </section>
  );
}

function FolderCard({ t, gameDirectoryInput, storedGameDirectory, onGameDirectoryInput, onPickFolder }: SystemTabProps) {
  return (
    <section className="settings-card folder-card">
      <span className="micro-label">{t('settings.folder.label')}</span>
      <h2>{t('settings.folder.title')}</h2>
      <p>{t('settings.folder.description')}</p>
      <input
        className="settings-input"
        name="game-directory"
        value={gameDirectoryInput}
        placeholder={t('settings.folder.placeholder')}
        onChange={(e) => onGameDirectoryInput(e.target.value)}
      />
      <div className="settings-links">
        <button type="button" className="link-button" onClick={onPickFolder}>
          {t('settings.folder.select')}
        </button>
        <button type="button" className="link-button" onClick={() => onGameDirectoryInput(storedGameDirectory)}>
          {t('settings.folder.reset')}
        </button>
      </div>
    </section>
  );
}

function ResetCard({ t, serverLabel, canReset, gameRunning, onAskReset }: SystemTabProps) {
  return (
    <section className="settings-card reset-card">
      <span className="micro-label">{t('main.reset.title')}</span>
      <h2>
        {t('main.reset.title')}
        {serverLabel !== null && ` (${serverLabel})`}
      </h2>
      <p>{t('main.reset.body')}</p>
      <p className="settings-note">{t('main.reset.note')}</p>
      <div className="reset-action">
        <button
          type="button"
          className="danger-button"
          disabled={!canReset}
          aria-describedby={gameRunning ? 'reset-game-running' : undefined}
          onClick={onAskReset}
        >
          {t('main.reset.button')}
        </button>
        {gameRunning && (
          <p id="reset-game-running" className="settings-note reset-why" role="status">
            {t('main.reset.gameRunning')}
          </p>
        )}
      </div>
    </section>
  );
}

function SystemOptions({ t, edited, onEdit }: SystemTabProps) {
  const hideOn = edited.hideLauncherOnGameStart === true;
  return (
    <div className="settings-options system-options">
      <button
        type="button"
        className={`option-card${hideOn ? ' active' : ''}`}
        onClick={() => onEdit({ hideLauncherOnGameStart: !hideOn })}
      >
        <span className="option-state">{hideOn ? t('settings.hideLauncher.on') : t('settings.hideLauncher.off')}</span>
        <strong>{t('settings.hideLauncher.title')}</strong>
        <span>{t('settings.hideLauncher.description')}</span>
      </button>
      <div className="option-card language-card">
        <span className="option-state">{(edited.language ?? 'ru').toUpperCase()}</span>
        <strong>{t('settings.language.label')}</strong>
        <div className="language-buttons">
          {LANGUAGES.map(([code, label]) => (
            <button
              key={code}
              type="button"
              className={`language-button${edited.language === code ? ' active' : ''}`}
              onClick={() => onEdit({ language: code })}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
