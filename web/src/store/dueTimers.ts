// Timers that keep their due time. The web view holds back a hidden window's timers (the
// launcher is hidden while the game runs), so a window shown again would first show what
// should have gone long ago; `runOverdueTimers` fires at once every timer whose time has
// passed, and the page calls it whenever it is shown.

interface DueTimer {
  due: number;
  handle: ReturnType<typeof setTimeout>;
  run: () => void;
}

const pending = new Set<DueTimer>();

// Like setTimeout; the answer cancels the timer (a no-op once it has fired).
export function afterDelay(ms: number, run: () => void): () => void {
  const timer: DueTimer = {
    due: Date.now() + ms,
    run,
    handle: setTimeout(() => fire(timer), ms),
  };
  pending.add(timer);
  return () => {
    if (pending.delete(timer)) clearTimeout(timer.handle);
  };
}

function fire(timer: DueTimer) {
  if (!pending.delete(timer)) return;
  clearTimeout(timer.handle);
  timer.run();
}

// Fires, in due order, every timer whose time has come.
export function runOverdueTimers(now = Date.now()) {
  const overdue = [...pending].filter((timer) => timer.due <= now).sort((a, b) => a.due - b.due);
  for (const timer of overdue) fire(timer);
}
