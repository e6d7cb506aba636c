import { useEffect } from 'react';
import { runOverdueTimers } from '../store/dueTimers';

// The shell hides the launcher window while the game runs, and the web view holds back a
// hidden page's timers and freezes its transitions. When the window is shown again the
// player must see the present at once: not a card that should have gone, nor a bar still
// creeping towards the percent it reached long ago.
export const HIDDEN_WINDOW_CLASS = 'window-hidden';

function finishAnimations(doc: Document) {
  for (const animation of doc.getAnimations?.() ?? []) {
    const end = animation.effect?.getComputedTiming().endTime;
    if (typeof end === 'number' && Number.isFinite(end)) animation.finish();
  }
}

export function useCurrentOnShow(doc: Document = document) {
  useEffect(() => {
    const root = doc.documentElement;
    const view = doc.defaultView;
    let frame: number | undefined;
    const hidden = () => doc.visibilityState === 'hidden';
    if (hidden()) root.classList.add(HIDDEN_WINDOW_CLASS);

    const onVisibility = () => {
      if (hidden()) {
        root.classList.add(HIDDEN_WINDOW_CLASS);
        return;
      }
      runOverdueTimers();
      finishAnimations(doc);
      // The timers' changes render in a microtask; whatever they start is finished too,
      // before the first frame is drawn.
      if (frame !== undefined) view?.cancelAnimationFrame(frame);
      frame = view?.requestAnimationFrame(() => {
        frame = undefined;
        finishAnimations(doc);
        root.classList.remove(HIDDEN_WINDOW_CLASS);
      });
    };
    const onFocus = () => runOverdueTimers();

    doc.addEventListener('visibilitychange', onVisibility);
    view?.addEventListener('focus', onFocus);
    return () => {
      doc.removeEventListener('visibilitychange', onVisibility);
      view?.removeEventListener('focus', onFocus);
      if (frame !== undefined) view?.cancelAnimationFrame(frame);
      root.classList.remove(HIDDEN_WINDOW_CLASS);
    };
  }, [doc]);
}
