import { LifeBuoy } from 'lucide-react';
import logo from '../artwork/logo.svg';
import type { Translate } from '../i18n';
import { DiscordMark, TelegramMark } from '../ui/BrandMarks';
import { DISCORD_URL, helpUrl, TELEGRAM_URL } from '../ui/links';
import { dragOnPress } from '../ui/windowDrag';
import { WindowButtons, type WindowActions } from '../ui/WindowButtons';

interface TitleBarProps {
  t: Translate;
  window: WindowActions;
  openExternal(url: string): unknown;
}

export function TitleBar({ t, window, openExternal }: TitleBarProps) {
  const open = (url: string) => () => {
    Promise.resolve()
      .then(() => openExternal(url))
      .catch(() => undefined);
  };
  return (
    <header className="reference-topbar" onMouseDown={dragOnPress(window.startDrag)}>
      <div className="reference-brand" data-drag-region>
        <img src={logo} alt="Tarnvel" draggable={false} />
      </div>
      <div className="reference-spacer" data-drag-region />
      <div className="reference-community">
        <button type="button" className="community-button telegram" aria-label="Telegram" title="Telegram" onClick={open(TELEGRAM_URL)}>
          <TelegramMark />
        </button>
        <button type="button" className="community-button discord" aria-label="Discord" title="Discord" onClick={open(DISCORD_URL)}>
          <DiscordMark />
        </button>
        <button type="button" className="help-button" onClick={open(helpUrl())}>
          <LifeBuoy size={16} aria-hidden="true" />
          {t('main.help')}
        </button>
      </div>
      <WindowButtons actions={window} />
    </header>
  );
}
