import { formatGigabytes, formatMegabytes, type Translate } from '../../i18n';
import { useLauncherApi, useLauncherStore, useLauncherStoreApi } from '../../store';
import { SettingsPage } from './SettingsPage';
import type { SettingsEdit } from './useSettingsEdit';

interface SettingsViewProps {
  edit: SettingsEdit;
  t: Translate;
  // Back to the main page; Back keeps the edits, Cancel drops them, Save stores them.
  onLeave(): void;
}

// The settings page as the signed-in view shows it: the edits from useSettingsEdit, the
// selected server and the reset from the store.
export function SettingsView({ edit, t, onLeave }: SettingsViewProps) {
  const api = useLauncherApi();
  const store = useLauncherStoreApi();
  const server = useLauncherStore((state) => state.selectedProfile);
  const isLaunching = useLauncherStore((state) => state.isLaunching);
  const isGameRunning = useLauncherStore((state) => state.isGameRunning);
  if (!edit.edited) return null;
  return (
    <SettingsPage
      t={t}
      formatMegabytes={(mb) => formatMegabytes(edit.language, mb)}
      formatGigabytes={(mb) => formatGigabytes(edit.language, mb)}
      edited={edit.edited}
      stored={edit.stored}
      gameDirectoryInput={edit.gameDirectoryInput}
      totalMemoryMb={edit.totalMemoryMb}
      appVersion={edit.appVersion}
      server={server}
      resetBlocked={isLaunching || isGameRunning}
      gameRunning={isGameRunning}
      onEdit={edit.edit}
      onGameDirectoryInput={edit.setGameDirectoryInput}
      pickGameDirectory={(current) => api.pickGameDirectory(current)}
      onReset={(_, folder) => server && store.getState().resetAssembly(server, folder)}
      onBack={onLeave}
      onCancel={() => {
        edit.cancel();
        onLeave();
      }}
      onSave={() => {
        edit.save();
        onLeave();
      }}
      startDrag={() => api.startWindowDrag()}
    />
  );
}
