import { NoticeCard } from '../features/play/NoticeCard';
import { ProgressCard } from '../features/play/ProgressCard';
import { useLauncherLanguage, useLauncherStore } from '../store';

// The progress card above the notice, over whatever view is shown.
export function ToastStack() {
  const progress = useLauncherStore((state) => state.progress);
  const notice = useLauncherStore((state) => state.notice);
  const language = useLauncherLanguage();
  if (!progress && !notice) return null;
  return (
    <div className="app-toast-stack">
      {progress ? <ProgressCard progress={progress} language={language} /> : null}
      {notice ? <NoticeCard notice={notice} language={language} /> : null}
    </div>
  );
}
