// The one notice slot. Success notices are emptied after 2500 ms, error notices after
// 3200 ms; a new notice (or emptying the slot) cancels the timer of the one it replaces,
// so an old timer never clears a newer notice.

import { afterDelay } from './dueTimers';
import type { Notice } from './types';

export const SUCCESS_NOTICE_MS = 2500;
export const ERROR_NOTICE_MS = 3200;

export interface NoticeSlot {
  show(type: Notice['type'], message: string): void;
  clear(): void;
}

export function createNoticeSlot(setNotice: (notice: Notice | null) => void): NoticeSlot {
  let cancelTimer: (() => void) | undefined;
  const cancel = () => {
    cancelTimer?.();
    cancelTimer = undefined;
  };
  return {
    show(type, message) {
      cancel();
      setNotice({ type, message });
      cancelTimer = afterDelay(type === 'success' ? SUCCESS_NOTICE_MS : ERROR_NOTICE_MS, () => {
        cancelTimer = undefined;
        setNotice(null);
      });
    },
    clear() {
      cancel();
      setNotice(null);
    },
  };
}
