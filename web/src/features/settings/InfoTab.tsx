import type { Translate } from '../../i18n';

// About the launcher, with its version.
export function InfoTab({ t, version }: { t: Translate; version: string }) {
  return (
    <section className="settings-card info-card">
      <h2>{t('settings.info.title')}</h2>
      <p>{t('settings.info.body1')}</p>
      <p>{t('settings.info.body2')}</p>
      <p>{t('settings.info.body3')}</p>
      <p>
        <strong>{t('settings.info.version')}</strong>: {version}
      </p>
      <div className="update-panel">
        <span className="micro-label">{t('settings.update.title')}</span>
        <div className="update-row">
          <span>{t('main.settings.currentVersion')}</span>
          <strong>{version}</strong>
        </div>
        <p>{t('settings.update.body1')}</p>
        <p>{t('settings.update.body2')}</p>
      </div>
    </section>
  );
}
