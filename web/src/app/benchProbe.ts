// For the window benchmark only: the shell sets `window.__TARNVEL_BENCH__` when the
// launcher runs with TARNVEL_BENCH_PROBE=1, and the page then counts, over every Play, what
// a player would have seen of the past, writing it to the console (which the shell
// forwards to the launcher's standard error, where the benchmark reads it):
//
//   "[launcher.bench] ready seq=N"  the card has taken the install's last record (the
//                                   benchmark times it against the back end's log line)
//   "[launcher.bench] totals backwards=B stale=S"
//                                   3 s after the window came back, and on every change:
//                                   how often the card showed a record older than one it
//                                   had shown, and after how many Plays a card was on
//                                   screen 3 s or more after the window came back.

import { useEffect } from 'react';
import type { LauncherStore } from '../store';

export const STALE_AFTER_MS = 3000;

interface BenchGlobals {
  __TARNVEL_BENCH__?: unknown;
}

export function startBenchProbe(store: LauncherStore, doc: Document): () => void {
  let shownSeq = 0;
  let readySeq = 0;
  let backwards = 0;
  let stale = 0;
  // Since the window came back after a Play: waiting for the 3 s mark, then watching
  // until the next Play or hide; `counted` once this return has shown a stale card.
  let back: 'no' | 'settling' | 'watching' = 'no';
  let counted = false;
  let playedSinceShown = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const report = () => console.info(`[launcher.bench] totals backwards=${backwards} stale=${stale}`);
  const cardAtRest = () => {
    const { progress, isLaunching } = store.getState();
    return progress !== null && !isLaunching;
  };
  const countStale = () => {
    if (counted || !cardAtRest()) return;
    counted = true;
    stale += 1;
    report();
  };

  let last = store.getState().progress;
  const stop = store.subscribe(() => {
    const { progress, isLaunching } = store.getState();
    if (isLaunching) {
      playedSinceShown = true;
      back = 'no';
    }
    if (progress === last) return;
    last = progress;
    const seq = progress?.seq;
    if (typeof seq === 'number') {
      if (seq < shownSeq) {
        backwards += 1;
        report();
      }
      shownSeq = Math.max(shownSeq, seq);
      if (progress?.stage === 'ready' && seq !== readySeq) {
        readySeq = seq;
        console.info(`[launcher.bench] ready seq=${seq}`);
      }
    }
    if (back === 'watching') countStale();
  });

  const onVisibility = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (doc.visibilityState === 'hidden') {
      back = 'no';
      return;
    }
    if (!playedSinceShown) return;
    playedSinceShown = false;
    back = 'settling';
    counted = false;
    timer = setTimeout(() => {
      timer = undefined;
      if (back !== 'settling') return;
      back = 'watching';
      countStale();
      report();
    }, STALE_AFTER_MS);
  };
  doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    stop();
    doc.removeEventListener('visibilitychange', onVisibility);
    if (timer !== undefined) clearTimeout(timer);
  };
}

export function useBenchProbe(store: LauncherStore, doc: Document = document) {
  useEffect(() => {
    if ((doc.defaultView as (Window & BenchGlobals) | null)?.__TARNVEL_BENCH__ !== true) return;
    return startBenchProbe(store, doc);
  }, [store, doc]);
}
