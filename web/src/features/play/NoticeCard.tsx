import type { Notice } from '../../store';
import { translate } from '../../i18n';
import './play.css';

export function NoticeCard({ notice, language }: { notice: Notice; language: string }) {
  return (
    <div className={`global-notice ${notice.type}`} role={notice.type === 'error' ? 'alert' : 'status'}>
      <span className="global-notice-badge">
        {translate(language, notice.type === 'success' ? 'notice.success' : 'notice.error')}
      </span>
      <p className="global-notice-message">{notice.message}</p>
    </div>
  );
}
