import type { Translate } from '../../i18n';
import type { SettingsFacts } from './settingsFacts';

interface DebugTabProps {
  t: Translate;
  edited: SettingsFacts;
  serverName: string | null;
  memory: string;
  folder: string;
  onEdit(change: Partial<SettingsFacts>): void;
}

// The debug console's switch and what a launch would use, read-only.
export function DebugTab({ t, edited, serverName, memory, folder, onEdit }: DebugTabProps) {
  const debugOn = edited.debugConsoleEnabled === true;
  const hideOn = edited.hideLauncherOnGameStart === true;
  return (
    <div className="settings-options debug-options">
      <button
        type="button"
        className={`option-card wide${debugOn ? ' active' : ''}`}
        onClick={() => onEdit({ debugConsoleEnabled: !debugOn })}
      >
        <span className="option-state">{debugOn ? t('settings.debug.on') : t('settings.debug.off')}</span>
        <strong>{t('settings.debug.title')}</strong>
        <span>{t('settings.debug.description')}</span>
      </button>
      <div className="option-card readonly">
        <strong>{t('settings.debug.profile')}</strong>
        <code>{serverName ?? t('settings.notSelected')}</code>
        <span>{t('settings.debug.profileDescription')}</span>
      </div>
      <div className="option-card readonly">
        <strong>{t('settings.debug.memory')}</strong>
        <code>{memory}</code>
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
  );
}
