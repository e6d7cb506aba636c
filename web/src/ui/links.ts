import { pageConfig } from '../config';
import { pathSegment } from './safeUrl';

// The network's addresses the screens open or load from (settings of the page).
export const SITE_URL = pageConfig.siteUrl;
export const API_URL = pageConfig.apiBaseUrl;
export const TELEGRAM_URL = pageConfig.telegramUrl;
export const DISCORD_URL = pageConfig.discordInviteUrl;

export const helpUrl = () => `${SITE_URL}/help`;

export function newsUrl(item: { id?: unknown } | null | undefined): string {
  const id = item?.id;
  if ((typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id))) {
    return `${SITE_URL}/news/${pathSegment(id)}`;
  }
  return `${SITE_URL}/`;
}

export const avatarUrl = (uuid: string) => `${API_URL}/api/v1/player-media/avatars/${pathSegment(uuid)}`;
