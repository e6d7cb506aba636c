import { pathSegment } from './safeUrl';

// The network's addresses the page opens or loads from; build settings of the page.
const env = import.meta.env;
const origin = (value: unknown, fallback: string) =>
  (typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback).replace(/\/+$/, '');

export const SITE_URL = origin(env.VITE_TARNVEL_SITE_URL, 'https://tarnvel.net');
export const API_URL = origin(env.VITE_TARNVEL_API_URL, 'https://api.tarnvel.net');
export const TELEGRAM_URL = origin(env.VITE_TARNVEL_TELEGRAM_URL, 'https://t.me/tarnvel');
export const DISCORD_URL = origin(env.VITE_TARNVEL_DISCORD_URL, 'https://discord.gg/tarnvel');

export const helpUrl = () => `${SITE_URL}/help`;

export function newsUrl(item: { id?: unknown } | null | undefined): string {
  const id = item?.id;
  if ((typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id))) {
    return `${SITE_URL}/news/${pathSegment(id)}`;
  }
  return `${SITE_URL}/`;
}

export const avatarUrl = (uuid: string) => `${API_URL}/api/v1/player-media/avatars/${pathSegment(uuid)}`;
