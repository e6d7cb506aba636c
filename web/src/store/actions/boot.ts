// The boot: restore the account and load settings, news and servers, all at once.

import { NETWORK_PATTERN, withReason } from '../../errors/describeError';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import type { StoreContext } from '../context';

export const BOOT_FAILED = 'Failed to boot launcher';

export function bootActions(ctx: StoreContext) {
  return {
    async bootstrap(): Promise<void> {
      ctx.set({ isBooting: true, error: null, progress: null });
      await ctx.api.clearLauncherProgress().catch(() => undefined);
      try {
        const [restored, content] = await Promise.all([ctx.api.restoreSession(), ctx.loadContent()]);
        ctx.set({
          session: restored.session,
          profile: restored.profile,
          lastCredentials: null,
          settings: content.settings,
          news: content.news,
          assemblies: content.assemblies,
          selectedProfile: content.assemblies[0] ?? null,
          isBooting: false,
        });
        ctx.pushDebugLine('[app] launcher bootstrapped');
      } catch (failure) {
        ctx.set({
          isBooting: false,
          error: failure instanceof Error && failure.message !== '' ? failure.message : BOOT_FAILED,
        });
        ctx.notices.show('error', bootFailureNotice(failure, ctx.language()));
      }
    },
  };
}

// A failed boot says why: the back end's text under a title for what went wrong.
export function bootFailureNotice(failure: unknown, language: string): string {
  const reason = errorText(failure, BOOT_FAILED);
  const title = NETWORK_PATTERN.test(reason)
    ? translate(language, 'notice.networkError')
    : translate(language, 'notice.error');
  return withReason(title, reason);
}
