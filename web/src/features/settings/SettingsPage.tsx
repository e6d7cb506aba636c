import { useState } from 'react';
import { ArrowLeft, ChevronRight } from 'lucide-react';
import type { Translate } from '../../i18n';
import { dragOnBackground } from '../../ui/windowDrag';
import { DebugTab } from './DebugTab';
import { InfoTab } from './InfoTab';
import { DEFAULT_RAM_MB, sliderMaximum } from './memory';
import { ResetDialog } from './ResetDialog';
import type { SettingsFacts, SettingsServer } from './settingsFacts';
import { SystemTab } from './SystemTab';
import { useSettingsTabs } from './useSettingsTabs';
import './settings.css';

export type { SettingsFacts, SettingsServer };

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
  // The game is open: the page says so beside the reset, which it holds off.
  gameRunning: boolean;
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
  const { tab, setTab, tabs } = useSettingsTabs();
  const [confirmingReset, setConfirmingReset] = useState(false);

  const maximum = sliderMaximum(props.totalMemoryMb);
  const ramMb = edited.ramMb ?? DEFAULT_RAM_MB;
  const version = props.appVersion || '—';
  const folder = props.gameDirectoryInput || edited.gameDirectory || '';
  const serverLabel = server ? server.serverName || server.name : null;
  // The sections edit only the members they show, which every T has.
  const onEdit = (change: Partial<SettingsFacts>) => props.onEdit(change as Partial<T>);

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
            {tabs.map((name) => (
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
            <SystemTab
              t={t}
              formatMegabytes={props.formatMegabytes}
              formatGigabytes={props.formatGigabytes}
              edited={edited}
              ramMb={ramMb}
              maximum={maximum}
              gameDirectoryInput={props.gameDirectoryInput}
              storedGameDirectory={props.stored?.gameDirectory ?? ''}
              serverLabel={serverLabel}
              canReset={Boolean(server) && !props.resetBlocked}
              gameRunning={props.gameRunning}
              onEdit={onEdit}
              onGameDirectoryInput={props.onGameDirectoryInput}
              onPickFolder={pickFolder}
              onAskReset={() => setConfirmingReset(true)}
            />
          )}
          {tab === 'info' && <InfoTab t={t} version={version} />}
          {tab === 'debug' && (
            <DebugTab
              t={t}
              edited={edited}
              serverName={server?.name ?? null}
              memory={props.formatMegabytes(ramMb)}
              folder={folder}
              onEdit={onEdit}
            />
          )}
        </div>
      </div>

      {confirmingReset && server && (
        <ResetDialog
          t={t}
          serverLabel={serverLabel}
          serverName={server.name}
          folder={folder}
          blocked={props.resetBlocked}
          onCancel={() => setConfirmingReset(false)}
          onConfirm={confirmReset}
        />
      )}
    </div>
  );
}
