import type { Translate } from '../../i18n';

export interface PrivilegeRow {
  roleTitle: string;
  serverName: string;
  expiresAt: string;
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const filled = (value: unknown): string | null => {
  const s = text(value);
  return s !== null && s !== '' ? s : null;
};

// One row per element of the profile's donateRoles (free JSON objects, snake_case keys).
export function privilegeRows(donateRoles: unknown, t: Translate): PrivilegeRow[] {
  if (!Array.isArray(donateRoles)) return [];
  return donateRoles.map((role) => {
    const item = role !== null && typeof role === 'object' ? (role as Record<string, unknown>) : {};
    const serverId = item.server_id;
    return {
      roleTitle: text(item.role_title) ?? t('main.profile.rolePlayer'),
      serverName:
        filled(item.server_name) ??
        `${t('main.profile.serverPrefix')} #${serverId === undefined || serverId === null ? '-' : String(serverId)}`,
      expiresAt: filled(item.expires_at) ?? t('main.profile.noExpiry'),
    };
  });
}
