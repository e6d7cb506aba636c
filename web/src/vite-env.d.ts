/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TARNVEL_SITE_URL?: string;
  readonly VITE_TARNVEL_API_URL?: string;
  readonly VITE_TARNVEL_TELEGRAM_URL?: string;
  readonly VITE_TARNVEL_DISCORD_URL?: string;
}
