// Which of the back end's progress records may still reach the card and the debug lines.
//
// Each record carries the number the back end sent it under (`seq`, rising). The same
// record reaches the page under two event names and through two handles, the poll and
// the install's answer bring it again, a page that fell behind gets records late, and a
// command answers ahead of events sent before it. So a record is taken only when it is
// newer than every record taken before, and never when it belongs to a Play that has
// ended: once a Play has ended the page asks the back end for its last record, and every
// record up to that one's number is of the past.

import type { DownloadProgress } from '../api/types';

export interface ProgressGate {
  // Whether the record may be shown; counts it as shown when it may.
  admit(record: DownloadProgress): boolean;
  // The Play under way has ended: no record of it may show again. Until `closed` tells
  // the number of its last record, no numbered record is taken.
  playEnded(): void;
  // The number of the back end's last record when the Play ended (none when unknown or
  // when it kept none).
  closed(lastSeq: number | null | undefined): void;
}

const numbered = (record: DownloadProgress): record is DownloadProgress & { seq: number } =>
  typeof record.seq === 'number' && Number.isFinite(record.seq);

export function createProgressGate(): ProgressGate {
  let newest = 0;
  let endedThrough = 0;
  let closing = false;
  return {
    admit(record) {
      // Not the back end's numbered record (another sender's): shown as it comes.
      if (!numbered(record)) return true;
      if (closing || record.seq <= endedThrough || record.seq <= newest) return false;
      newest = record.seq;
      return true;
    },
    playEnded() {
      closing = true;
    },
    closed(lastSeq) {
      endedThrough = Math.max(endedThrough, newest, typeof lastSeq === 'number' ? lastSeq : 0);
      closing = false;
    },
  };
}
