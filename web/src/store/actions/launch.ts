// The page's side of one Play press: install the selected server's assembly, then start
// the game, with the page's own progress records around the back end's.

import { errorText } from '../../api/errorText';
import type { DownloadProgress, LaunchRequest } from '../../api/types';
import { translate } from '../../i18n';
import type { StoreContext } from '../context';
import { afterDelay } from '../dueTimers';
import { describeError } from '../../errors/describeError';

// How long the card stays at 100 % after a start.
export const STARTED_PROGRESS_MS = 2600;

export function launchActions(ctx: StoreContext) {
  let cancelProgressClear: (() => void) | undefined;

  const fail = (text: string): never => {
    throw new Error(text);
  };

  // From here on no record of the Play that just ended may show. The back end's last
  // record tells how far its records go; records still on their way are older.
  const endPlay = async () => {
    ctx.progressGate.playEnded();
    const last = await ctx.api.getLauncherProgress().catch(() => null);
    ctx.progressGate.closed(last?.seq);
  };

  return {
    async launchSelectedProfile(): Promise<void> {
      const language = ctx.language();
      const { selectedProfile, settings, session, lastCredentials, isGameRunning } = ctx.get();
      if (!selectedProfile || !settings || !session) {
        const text = translate(language, 'notice.launchMissingSession');
        ctx.notices.show('error', text);
        return fail(text);
      }
      if (isGameRunning) {
        // Installing again would rewrite files under the running game before the launch
        // refuses; refuse here instead.
        const text = translate(language, 'notice.minecraftAlreadyRunning');
        ctx.pushDebugLine(`[launch] error ${text}`);
        ctx.notices.show('error', text);
        return fail(text);
      }

      // A card still waiting to be cleared from an earlier start belongs to that start.
      cancelProgressClear?.();
      cancelProgressClear = undefined;
      const authRecord: DownloadProgress = {
        stage: 'auth',
        percent: 0,
        detail: translate(language, 'progress.preparingMinecraft'),
      };
      ctx.set({ isLaunching: true, progress: authRecord });
      ctx.notices.clear();

      if (settings.debugConsoleEnabled) {
        try {
          await ctx.api.ensureDebugConsoleWindow();
        } catch (error) {
          ctx.pushDebugLine(`[debug] console open error ${errorText(error, 'Debug console failed to open')}`);
        }
      }
      await ctx.api.clearLauncherProgress().catch(() => undefined);

      console.info('[launcher.store] launchSelectedProfile start', {
        profile: selectedProfile.name,
        gameDirectory: settings.gameDirectory,
        sessionLogin: session.login,
        hasLastCredentials: lastCredentials !== null,
      });
      ctx.pushDebugLine(`[launch] start profile=${selectedProfile.name}`);

      try {
        console.info('[launcher.store] calling installAssembly');
        const installed = await ctx.api.installAssembly(selectedProfile, settings.gameDirectory);
        console.info('[launcher.store] installAssembly resolved', installed);
        // The event of the same record may have come first.
        if (ctx.progressGate.admit(installed)) ctx.set({ progress: installed });
        ctx.pushDebugLine(`[launch] install complete ${installed.percent}%`);

        const request: LaunchRequest = {
          profile: selectedProfile,
          session,
          login: lastCredentials?.login ?? session.login ?? '',
          password: lastCredentials?.password ?? '',
          settings,
        };
        console.info('[launcher.store] calling launchMinecraft');
        await ctx.api.launchMinecraft(request);
        console.info('[launcher.store] launchMinecraft resolved');
      } catch (failure) {
        console.error('[launcher.store] launchSelectedProfile error', failure);
        const text = describeError('launch', failure, language);
        // Asked before the record is cleared.
        await endPlay();
        await ctx.api.clearLauncherProgress().catch(() => undefined);
        ctx.pushDebugLine(`[launch] error ${text}`);
        ctx.set({ isLaunching: false, progress: null });
        ctx.notices.show('error', text);
        return fail(text);
      }

      void endPlay();
      ctx.set({
        isLaunching: false,
        progress: { stage: 'launch', percent: 100, detail: translate(language, 'progress.minecraftLaunching') },
      });
      ctx.notices.show('success', translate(language, 'notice.minecraftStarted'));
      ctx.pushDebugLine('[launch] minecraft process started');
      cancelProgressClear = afterDelay(STARTED_PROGRESS_MS, () => {
        cancelProgressClear = undefined;
        void ctx.api.clearLauncherProgress().catch(() => undefined);
        ctx.set({ progress: null });
      });
    },
  };
}
