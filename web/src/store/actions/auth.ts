// Sign-in, registration and sign-out. The sign-in view (auth/) drives these.

import type { AuthPayload, RegisterPayload } from '../../api/types';
import type { StoreContext } from '../context';

// `login`: on success set session, profile, lastCredentials, the loaded content (use
// ctx.loadContent()), the first server, isBooting/isAuthLoading false, the success notice
// and "[auth] login ok {login}"; on failure describeError("login", …) as error and notice
// (no notice for a second-factor text), "[auth] login error {text}", then reject.
// `register` and `logout` follow the same shape; `logout` ends with ctx.get().bootstrap().
export function authActions(ctx: StoreContext) {
  return {
    async login(payload: AuthPayload): Promise<void> {
      void ctx;
      void payload;
      throw new Error('sign-in is not built yet');
    },
    async register(payload: RegisterPayload): Promise<void> {
      void payload;
    },
    async logout(): Promise<void> {},
  };
}
