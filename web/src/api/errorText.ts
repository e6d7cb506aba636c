// Turns whatever a failed call produced into text. Commands reject with the back end's
// own error string, so the second rule is the usual one.
export function errorText(value: unknown, fallback: string): string {
  if (value instanceof Error && value.message !== '') return value.message;
  if (typeof value === 'string' && value.trim() !== '') return value;
  if (value !== null && typeof value === 'object') {
    const { message, error } = value as { message?: unknown; error?: unknown };
    if (typeof message === 'string' && message.trim() !== '') return message;
    if (typeof error === 'string' && error.trim() !== '') return error;
  }
  return fallback;
}
