// The hidden Debug tab opens and closes with the P key, but never while the user types
// into a field or has a button focused, and never with Control, Command or Alt.
const TYPING = 'input, textarea, select, button';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

export function isDebugToggle(event: KeyPress): boolean {
  if (event.key !== 'p' && event.key !== 'P') return false;
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  return !(event.target instanceof Element && event.target.closest(TYPING) !== null);
}
