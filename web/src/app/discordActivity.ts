import { useEffect } from 'react';
import type { LauncherApi } from '../api/launcherApi';
import type { AuthSession, DiscordActivityPayload, ServerProfile, UserProfile } from '../api/types';
import { translate } from '../i18n';
import type { LauncherStore } from '../store';
import type { MainPage } from './screens';

export interface ActivityInputs {
  isGameRunning: boolean;
  session: AuthSession | null;
  isLaunching: boolean;
  page: MainPage;
  language: string;
  profile: UserProfile | null;
  selectedProfile: ServerProfile | null;
}

// The activity the launcher window shows for what the user is doing; nothing while the
// game runs (the game has its own).
export function discordActivityFor(inputs: ActivityInputs): DiscordActivityPayload | null {
  const { language } = inputs;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const nickname = inputs.profile?.nickname ?? '';
  if (inputs.isGameRunning) return null;
  if (!inputs.session) return { details: t('discord.login.details'), state: t('discord.login.state') };
  if (inputs.isLaunching) return { details: t('discord.launching'), state: null };
  switch (inputs.page) {
    case 'settings':
      return {
        details: t('discord.settings.details'),
        state: nickname !== '' ? `${t('discord.settings.stateAccount')}: ${nickname}` : t('discord.settings.stateSystem'),
      };
    case 'profile':
      return {
        details: t('discord.profile.details'),
        state: nickname !== '' ? `${t('discord.profile.statePlayer')}: ${nickname}` : t('discord.profile.stateAccount'),
      };
    case 'mods':
      return {
        details: t('discord.mods.details'),
        state: inputs.selectedProfile?.serverName || inputs.selectedProfile?.name || t('discord.mods.stateFallback'),
      };
    default:
      return { details: t('discord.main.details'), state: t('discord.main.state') };
  }
}

// Sends the activity whenever the page, the launching state, the language, the game's
// state or the session changes; the profile and the server are read at that moment.
export function useDiscordActivity(
  store: LauncherStore,
  api: Pick<LauncherApi, 'updateDiscordActivity'>,
  deps: { page: MainPage; isLaunching: boolean; language: string; isGameRunning: boolean; session: AuthSession | null },
) {
  const { page, isLaunching, language, isGameRunning, session } = deps;
  useEffect(() => {
    const { profile, selectedProfile } = store.getState();
    const payload = discordActivityFor({ page, isLaunching, language, isGameRunning, session, profile, selectedProfile });
    if (!payload) return;
    api.updateDiscordActivity(payload).catch((error: unknown) => {
      console.error('[launcher.ui] discord activity sync error', error);
    });
  }, [store, api, page, isLaunching, language, isGameRunning, session]);
}
