import { ArrowLeft, LogOut } from 'lucide-react';
import type { Translate } from '../../i18n';
import { Avatar } from '../../ui/Avatar';
import { privilegeRows } from './privileges';
import './profile.css';

export interface AccountFacts {
  uuid?: string | null;
  nickname?: string | null;
  email?: string | null;
  roleName?: string | null;
  money?: number | null;
  donateRoles?: unknown;
}

interface ProfilePageProps {
  t: Translate;
  profile: AccountFacts | null;
  serverName: string | null;
  onBack(): void;
  onLogout(): unknown;
}

export function ProfilePage({ t, profile, serverName, onBack, onLogout }: ProfilePageProps) {
  const player = t('main.profile.rolePlayer');
  const nickname = profile?.nickname || player;
  const role = profile?.roleName || player;
  const server = serverName || t('main.profile.mainServer');
  const rows = privilegeRows(profile?.donateRoles, t);
  const logout = () => {
    Promise.resolve()
      .then(onLogout)
      .catch(() => undefined);
  };

  return (
    <div className="profile-page page-transition">
      <button type="button" className="back-button" onClick={onBack}>
        <ArrowLeft size={24} aria-hidden="true" />
        {t('main.backAndSave')}
      </button>

      <div className="profile-scroll">
        <section className="profile-head">
          <Avatar uuid={profile?.uuid} name={nickname} className="large" />
          <div className="profile-identity">
            <span className="micro-label">{t('main.profile.title')}</span>
            <h1>{nickname}</h1>
            <p>{profile?.email || t('main.profile.emailMissing')}</p>
          </div>
          <div className="profile-head-side">
            <span className="profile-pill role">{role}</span>
            <span className="profile-pill">{server}</span>
            <button type="button" className="logout-chip" onClick={logout}>
              <LogOut size={18} aria-hidden="true" />
              {t('main.profile.logoutFull')}
            </button>
          </div>
        </section>

        <section className="profile-figures">
          <div className="profile-figure">
            <span className="micro-label">{t('main.profile.statusTitle')}</span>
            <strong>{role}</strong>
            <p>{t('main.profile.statusHint')}</p>
          </div>
          <div className="profile-figure">
            <span className="micro-label">{t('main.profile.balanceTitle')}</span>
            <strong>{String(profile?.money ?? 0)}</strong>
            <p>{t('main.profile.balanceHint')}</p>
          </div>
          <div className="profile-figure wide">
            <span className="micro-label">{t('main.profile.uuidTitle')}</span>
            <strong className="mono">{profile?.uuid || '-'}</strong>
            <p>{t('main.profile.uuidHint')}</p>
          </div>
        </section>

        <section className="profile-privileges">
          <h2>{t('main.profile.privilegesTitle')}</h2>
          <p>{t('main.profile.privilegesHint')}</p>
          <ul>
            {rows.length > 0 ? (
              rows.map((row, i) => (
                <li key={i}>
                  <strong>{row.roleTitle}</strong>
                  <span>{row.serverName}</span>
                  <span className="expiry">{row.expiresAt}</span>
                </li>
              ))
            ) : (
              <li>
                <strong>{role}</strong>
                <span>{server}</span>
                <span className="expiry">{t('main.profile.privilegesEmpty')}</span>
              </li>
            )}
          </ul>
        </section>
      </div>
    </div>
  );
}
