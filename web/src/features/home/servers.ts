import type { Translate, TranslationKey } from '../../i18n';
import { cssUrl, networkImage } from '../../ui/safeUrl';

// The members of a server these rules read; the back end's records carry more.
export interface ServerFacts {
  name: string;
  serverName?: string | null;
  description?: string | null;
  imageUrl?: string | null;
  onlineHost?: string | null;
  onlinePort?: string | number | null;
  online?: boolean | null;
  playersOnline?: unknown;
  playersMax?: unknown;
  players_online?: unknown;
  players_max?: unknown;
}

export function serverDisplayName(server: Pick<ServerFacts, 'name' | 'serverName'>): string {
  return server.serverName || server.name;
}

export function serverTitle(server: Pick<ServerFacts, 'name' | 'serverName'>): string {
  return serverDisplayName(server).toUpperCase();
}

function count(value: unknown): number | null {
  if (value === null || value === undefined || typeof value === 'boolean') return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

export type OnlineLine = { kind: 'players' | 'offline' | 'unknown'; text: string };

// The online line of a server card and of the side panel; none for a server without a
// status address.
export function serverOnlineText(server: ServerFacts, t: Translate): OnlineLine | null {
  const host = String(server.onlineHost ?? '').trim();
  const port = String(server.onlinePort ?? '').trim();
  if (host === '' || port === '') return null;
  if (server.online !== true) return { kind: 'offline', text: t('main.online.offline') };
  const players = count(server.playersOnline ?? server.players_online);
  const limit = count(server.playersMax ?? server.players_max);
  if (players === null || limit === null) return { kind: 'unknown', text: t('main.online.unknown') };
  return { kind: 'players', text: `${players}/${limit} ${t('main.online.players')}` };
}

const VEIL = 'linear-gradient(135deg, rgba(12, 7, 28, 0.12), rgba(10, 7, 28, 0.56))';
const GRADIENTS = [
  'linear-gradient(135deg, #7946ff, #cb39ff)',
  'linear-gradient(135deg, #2e0e5f, #7a1bff)',
  'linear-gradient(135deg, #5d44ff, #9e4dff)',
  'linear-gradient(135deg, #3f1f7c, #df42ff)',
];

// A card's background: our own artwork for the cobblemon servers, else the server's image
// when it is a web address, else one of four gradients by the card's place in the list.
export function serverCardBackground(server: ServerFacts, position: number, artworkUrl: string): string {
  if (/cobblemon/i.test(serverDisplayName(server))) return `${VEIL}, ${cssUrl(artworkUrl)}`;
  const image = networkImage(server.imageUrl);
  if (image !== null) return `${VEIL}, ${image}`;
  return GRADIENTS[((position % 4) + 4) % 4];
}

const DEFAULT_FEATURES: TranslationKey[] = ['main.feature.magic', 'main.feature.worlds', 'main.feature.build', 'main.feature.updates'];

export function serverFeatureLines(server: Pick<ServerFacts, 'description'>, t: Translate): string[] {
  const description = server.description ?? '';
  if (description !== '') {
    const pieces = description
      .split(/[.!?•]/)
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '');
    if (pieces.length > 0) return pieces.slice(0, 4);
  }
  return DEFAULT_FEATURES.map((key) => t(key));
}

// The selected server's title shrinks to fit the panel, never below 0.7 of its size; a
// new scale is taken only when it moves by more than 0.01.
export function fittedTitleScale(visibleWidth: number, textWidth: number, current: number): number {
  if (visibleWidth <= 0 || textWidth <= 0) return current;
  const next = textWidth > visibleWidth ? Math.max(0.7, visibleWidth / textWidth) : 1;
  return Math.abs(next - current) > 0.01 ? next : current;
}
