import type { Translate } from '../../i18n';
import { resetFolders } from './resetFolders';

interface ResetDialogProps {
  t: Translate;
  serverLabel: string | null;
  serverName: string;
  folder: string;
  blocked: boolean;
  onCancel(): void;
  onConfirm(): void;
}

// Asks before a reset, naming the server and the folders it deletes.
export function ResetDialog({ t, serverLabel, serverName, folder, blocked, onCancel, onConfirm }: ResetDialogProps) {
  return (
    <div className="confirm-backdrop" role="presentation">
      <div className="confirm-card" role="alertdialog" aria-modal="true" aria-labelledby="reset-confirm-title">
        <h2 id="reset-confirm-title">
          {t('main.reset.title')} ({serverLabel})
        </h2>
        <p>{t('main.reset.body')}</p>
        <p>{t('main.reset.note')}</p>
        <ul className="confirm-folders">
          {resetFolders(folder, serverName).map((path) => (
            <li key={path}>
              <code>{path}</code>
            </li>
          ))}
        </ul>
        <div className="confirm-actions">
          <button type="button" className="settings-cancel" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="danger-button" disabled={blocked} onClick={onConfirm}>
            {t('main.reset.button')}
          </button>
        </div>
      </div>
    </div>
  );
}
