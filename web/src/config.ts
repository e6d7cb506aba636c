// Addresses the page uses, settings of the page: taken from the build's environment
// (VITE_* variables) when set, else the network's public addresses.

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim() ?? '';
  return (trimmed === '' ? fallback : trimmed).replace(/\/+$/, '');
}

const env = import.meta.env;

export const pageConfig = {
  // The network's web site: its "/help" page and "/news/{id}" pages.
  siteUrl: setting(env.VITE_SITE_URL, 'https://tarnvel.net'),
  // The network API: player avatars at "/api/v1/player-media/avatars/{uuid}".
  apiBaseUrl: setting(env.VITE_API_BASE_URL, 'https://api.tarnvel.net'),
  telegramUrl: setting(env.VITE_TELEGRAM_URL, 'https://t.me/tarnvel'),
  discordInviteUrl: setting(env.VITE_DISCORD_INVITE_URL, 'https://discord.gg/tarnvel'),
};

// The site's address as people write it, for texts ("tarnvel.net").
export function siteAddress(url: string = pageConfig.siteUrl): string {
  return url.replace(/^[a-z]+:\/\//i, '').replace(/\/.*$/, '');
}
