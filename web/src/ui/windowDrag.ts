// Presses on the window's own title bar and on the marked drag areas move the frameless
// window, unless they land on something the user means to use.
const INTERACTIVE = 'button, input, a, label, textarea, select';

export function isInsideInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE) !== null;
}

export function dragOnPress(startDrag: () => unknown) {
  return (event: { button: number; target: EventTarget | null }) => {
    if (event.button !== 0 || isInsideInteractive(event.target)) return;
    Promise.resolve()
      .then(startDrag)
      .catch(() => undefined);
  };
}

// A panel marked as a drag area moves the window only when its own background is
// pressed: its texts stay selectable and its cards stay clickable.
export function dragOnBackground(startDrag: () => unknown) {
  const drag = dragOnPress(startDrag);
  return (event: { button: number; target: EventTarget | null; currentTarget: EventTarget | null }) => {
    if (event.target === event.currentTarget) drag(event);
  };
}
