import { ArrowLeft } from 'lucide-react';
import type { Translate } from '../../i18n';
import { networkImage } from '../../ui/safeUrl';
import { useOptionalMods, type ModFacts, type ModsApi } from './useOptionalMods';
import './mods.css';

interface ModsPageProps<S extends { serverName?: string | null }, M extends ModFacts> {
  t: Translate;
  language: string;
  server: S | null;
  api: ModsApi<S, M>;
  onBack(): void;
}

export function ModsPage<S extends { serverName?: string | null }, M extends ModFacts>(props: ModsPageProps<S, M>) {
  const { t, server } = props;
  const state = useOptionalMods(server, props.language, props.api, t);

  let grid;
  if (state.loading) grid = <div className="mods-placeholder">{t('main.mods.loading')}</div>;
  else if (state.error !== null) grid = <div className="mods-placeholder error">{state.error}</div>;
  else if (state.mods.length === 0) grid = <div className="mods-placeholder">{t('main.mods.empty')}</div>;
  else
    grid = state.mods.map((mod) => {
      const selected = state.selectedIds.includes(mod.id);
      const image = networkImage(mod.imageUrl);
      return (
        <label
          key={mod.id}
          className={`premium-mod-card${selected ? ' selected' : ''}${image ? ' with-image' : ''}`}
          style={image ? { backgroundImage: image } : undefined}
        >
          <input type="checkbox" checked={selected} onChange={() => state.toggle(mod.id)} />
          <span className="mod-card-body">
            <span className="mod-card-category">{mod.category ?? t('main.mods.categoryFallback')}</span>
            <span className="mod-card-title">{mod.title}</span>
            <span className="mod-card-description">{mod.description ?? t('main.mods.descFallback')}</span>
          </span>
        </label>
      );
    });

  return (
    <div className="mods-page page-transition">
      <button type="button" className="back-button" onClick={props.onBack}>
        <ArrowLeft size={24} aria-hidden="true" />
        {t('main.backToLauncher')}
      </button>
      <header className="mods-head">
        <div>
          <span className="micro-label">{t('main.mods.title')}</span>
          <h1>{t('main.mods.heroTitle')}</h1>
          <p>{t('main.mods.heroText')}</p>
        </div>
        <div className="mods-server-badge">
          <span>{t('main.mods.currentServer')}</span>
          <strong>{server?.serverName || 'Tarnvel'}</strong>
        </div>
      </header>
      <div className="mods-grid">{grid}</div>
      <footer className="mods-footer">
        <button type="button" className="mods-save-button" disabled={!state.canSave} onClick={state.save}>
          {t('main.mods.saveSelection')}
        </button>
        {state.saveMessage !== null && <span className="mods-save-message">{state.saveMessage}</span>}
      </footer>
    </div>
  );
}
