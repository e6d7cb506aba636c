// The two folders a reset removes, named as the back end names them, so the confirmation
// shows the user exactly what goes.

const KEPT = /^[A-Za-z0-9._-]$/;

export function assemblyFolderName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') return 'default';
  let mapped = '';
  for (const ch of trimmed) {
    const next = KEPT.test(ch) ? ch : '_';
    if (next === '_' && mapped.endsWith('_')) continue;
    mapped += next;
  }
  return mapped === '.' || mapped === '..' ? 'default' : mapped;
}

export function resetFolders(gameDirectory: string, serverName: string): string[] {
  const base = gameDirectory.length > 1 ? gameDirectory.replace(/\/+$/, '') : gameDirectory;
  const join = (...parts: string[]) => [base === '/' ? '' : base, ...parts].join('/');
  const folder = assemblyFolderName(serverName);
  return [join('game_data', 'assembly', folder), join('game', 'assembly', folder)];
}
