// Sign-in, registration and sign-out. The sign-in view (features/auth) drives these.

import type { AuthPayload, RegisterPayload } from '../../api/types';
import { translate } from '../../i18n';
import { describeError, isTwoFactorMessage } from '../../errors/describeError';
import type { StoreContext } from '../context';

export function authActions(ctx: StoreContext) {
  return {
    // Resolves after a sign-in; rejects with the text it showed (or, for a second-factor
    // demand, the text that opens the code dialog instead of a notice).
    async login(payload: AuthPayload): Promise<void> {
      // The notices of this attempt speak the language the launcher speaks now.
      const language = ctx.language();
      ctx.set({ isAuthLoading: true, error: null });
      ctx.notices.clear();
      try {
        const result = await ctx.api.login(payload);
        const content = await ctx.loadContent();
        ctx.set({
          session: result.session,
          profile: result.profile,
          lastCredentials: { login: payload.login, password: payload.password },
          settings: content.settings,
          news: content.news,
          assemblies: content.assemblies,
          selectedProfile: content.assemblies[0] ?? null,
          isBooting: false,
          isAuthLoading: false,
        });
        ctx.notices.show('success', translate(language, 'notice.loginSuccess'));
        ctx.pushDebugLine(`[auth] login ok ${payload.login}`);
      } catch (failure) {
        const text = describeError('login', failure, language);
        ctx.set({ isAuthLoading: false, error: text });
        if (!isTwoFactorMessage(text)) ctx.notices.show('error', text);
        ctx.pushDebugLine(`[auth] login error ${text}`);
        throw text;
      }
    },

    // Never rejects: the outcome is the notice.
    async register(payload: RegisterPayload): Promise<void> {
      const language = ctx.language();
      ctx.set({ isAuthLoading: true, error: null });
      ctx.notices.clear();
      try {
        await ctx.api.register(payload);
        ctx.set({ isAuthLoading: false });
        ctx.notices.show('success', translate(language, 'notice.registerSuccess'));
        ctx.pushDebugLine(`[auth] register ok ${payload.login}`);
      } catch (failure) {
        const text = describeError('register', failure, language);
        ctx.set({ isAuthLoading: false, error: text });
        ctx.notices.show('error', text);
        ctx.pushDebugLine(`[auth] register error ${text}`);
      }
    },

    async logout(): Promise<void> {
      try {
        await ctx.api.logout();
      } catch {
        // The back end kept the account, so the player stays signed in.
        return;
      }
      await ctx.api.clearLauncherProgress().catch(() => undefined);
      ctx.set({ session: null, profile: null, lastCredentials: null, error: null });
      ctx.notices.clear();
      ctx.pushDebugLine('[auth] logout');
      await ctx.get().bootstrap();
    },
  };
}
