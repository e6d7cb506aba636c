import type { DownloadProgress } from '../../api/types';
import { translate } from '../../i18n';
import { progressStageKey } from './progressStage';
import './play.css';

export function ProgressCard({ progress, language }: { progress: DownloadProgress; language: string }) {
  const complete = progress.percent >= 100;
  const width = Math.min(100, Math.max(0, progress.percent));
  return (
    <div className={`launcher-progress-card ${complete ? 'complete' : 'active'}`} role="status">
      <div className="launcher-progress-head">
        <div className="launcher-progress-text">
          <strong className="launcher-progress-stage">{translate(language, progressStageKey(progress.stage))}</strong>
          <span className="launcher-progress-detail">
            {progress.detail || translate(language, 'progress.preparingLauncher')}
          </span>
          {progress.speed ? <span className="launcher-progress-speed">{progress.speed}</span> : null}
        </div>
        <span className="launcher-progress-percent">{progress.percent}%</span>
      </div>
      <div className="launcher-progress-track">
        <div className="launcher-progress-value" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}
