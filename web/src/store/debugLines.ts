// The launcher page's short history of time-stamped debug lines.

export const DEBUG_LINE_LIMIT = 80;

// Made once: `toLocaleTimeString` with options builds a new formatter on every call, a
// quarter of a millisecond each, and a busy install stamps thousands of lines.
let timeFormat: Intl.DateTimeFormat | null = null;

// The local clock time as "HH:MM:SS", 24-hour.
export function debugTimestamp(date: Date): string {
  timeFormat ??= new Intl.DateTimeFormat('ru-RU', {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
  return timeFormat.format(date);
}

// Stamps and appends one line, keeping only the last DEBUG_LINE_LIMIT.
export function withDebugLine(lines: readonly string[], text: string, now: Date): string[] {
  const next = [...lines, `${debugTimestamp(now)} ${text}`];
  return next.length > DEBUG_LINE_LIMIT ? next.slice(next.length - DEBUG_LINE_LIMIT) : next;
}

export function progressDebugLine(progress: {
  stage: string;
  percent: number;
  detail?: string | null;
  speed?: string | null;
}): string {
  return `[progress] ${progress.stage} ${progress.percent}% ${progress.detail ?? ''} ${progress.speed ?? ''}`.trim();
}
