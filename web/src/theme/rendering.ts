// Where the shell draws the page without a GPU it says so before the page's script runs.
// The root element then carries data-rendering="software", and the sheets hold their
// endless animations still: there every frame of one is repainted on the CPU.
export interface RenderingGlobals {
  __TARNVEL_RENDERING__?: unknown;
}

export function markRendering(globals: RenderingGlobals, root: HTMLElement): void {
  if (globals.__TARNVEL_RENDERING__ === 'software') root.dataset.rendering = 'software';
}
