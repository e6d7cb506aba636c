// Saving the settings and resetting a server's build files. The settings page drives these.

import { errorText } from '../../api/errorText';
import type { LauncherSettings, ServerProfile } from '../../api/types';
import { translate } from '../../i18n';
import { describeError, withReason } from '../../errors/describeError';
import type { StoreContext } from '../context';

export function settingsActions(ctx: StoreContext) {
  return {
    async saveSettings(settings: LauncherSettings): Promise<void> {
      try {
        await ctx.api.saveSettings(settings);
      } catch (failure) {
        // A save that did not happen must not look like one that did.
        const text = withReason(translate(ctx.language(), 'main.mods.saveError'), errorText(failure, ''));
        ctx.notices.show('error', text);
        ctx.pushDebugLine(`[settings] save error ${text}`);
        return;
      }
      ctx.set({ settings });
      ctx.pushDebugLine(`[settings] saved lang=${settings.language} dir=${settings.gameDirectory}`);
    },

    async resetAssembly(server: ServerProfile, gameDirectory: string): Promise<void> {
      // The game, or an install under way, may be using the files a reset deletes.
      const { isLaunching, isGameRunning } = ctx.get();
      if (isLaunching || isGameRunning) return;
      const language = ctx.language();
      try {
        await ctx.api.resetAssemblyFiles(server, gameDirectory);
        ctx.notices.show('success', translate(language, 'notice.resetSuccess'));
        ctx.pushDebugLine(`[reset] ok profile=${server.name}`);
      } catch (failure) {
        const text = describeError('reset', failure, language);
        ctx.notices.show('error', text);
        ctx.pushDebugLine(`[reset] error ${text}`);
      }
    },
  };
}
