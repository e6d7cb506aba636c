// The launcher page's short history of time-stamped debug lines.

export const DEBUG_LINE_LIMIT = 80;

// The local clock time as "HH:MM:SS", 24-hour.
export function debugTimestamp(date: Date): string {
  return date.toLocaleTimeString('ru-RU', {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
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
