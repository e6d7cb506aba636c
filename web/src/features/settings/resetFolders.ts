// The two folders a reset removes, named as the back end names them, so the confirmation
// shows the user exactly what goes.

import { sha256Hex } from './sha256';

const KEPT = /^[A-Za-z0-9._-]$/;

// A name with a character outside ASCII gets "-" and 8 hex digits of its digest, so two
// such names never share a folder.
export function assemblyFolderName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === '') return 'default';
  let mapped = '';
  for (const ch of trimmed) {
    const next = KEPT.test(ch) ? ch : '_';
    if (next === '_' && mapped.endsWith('_')) continue;
    mapped += next;
  }
  const safe = mapped === '.' || mapped === '..' ? 'default' : mapped;
  return /^[\x00-\x7f]*$/.test(trimmed) ? safe : `${safe}-${sha256Hex(trimmed).slice(0, 8)}`;
}

export function resetFolders(gameDirectory: string, serverName: string): string[] {
  const base = gameDirectory.length > 1 ? gameDirectory.replace(/\/+$/, '') : gameDirectory;
  const join = (...parts: string[]) => [base === '/' ? '' : base, ...parts].join('/');
  const folder = assemblyFolderName(serverName);
  return [join('game_data', 'assembly', folder), join('game', 'assembly', folder)];
}
