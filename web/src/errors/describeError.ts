// The one rule that turns a failed command's text into the notice the user reads: a
// translated title for the kinds of failure we recognise, with the back end's own text
// as the reason.

import { errorText } from '../api/errorText';
import { translate, type TranslationKey } from '../i18n';

export type ErrorKind = 'login' | 'register' | 'launch' | 'reset';

export const NETWORK_PATTERN =
  /(timed out|timeout|dns|network|connection|connect|internet|offline|host|socket|unreachable|os error 11001|os error 10060|os error 10061|request failed|failed to send request|error sending request|gateway timeout|stalled|too slow)/i;
export const CREDENTIALS_PATTERN =
  /(invalid credentials|invalid password|wrong password|wrong login|неверный логин|неверный пароль|логин или пароль|401|unauthorized|login failed)/i;
const TOTP_REQUIRED_PATTERN = /TOTP_REQUIRED/i;
const TWO_FACTOR_PATTERN = /TOTP_REQUIRED|totp|2fa|two-factor|authenticator/i;

// Tested in this order; the first match decides.
const LAUNCH_RULES: [RegExp, TranslationKey][] = [
  [/MINECRAFT_ALREADY_RUNNING|already running/i, 'notice.minecraftAlreadyRunning'],
  [/version json not found|mainClass is missing|classpath is empty/i, 'notice.runtimeFilesMissing'],
  [/ClassNotFoundException|KnotClient|fabric|loader/i, 'notice.runtimeCorrupted'],
  [/gml signin|авторизац|authentication|invalid credentials|unauthorized|forbidden/i, 'notice.gmlAuthFailed'],
  [NETWORK_PATTERN, 'notice.launchNetworkError'],
];

export function isTwoFactorMessage(text: string): boolean {
  return TWO_FACTOR_PATTERN.test(text);
}

// "{title}. Причина: {reason}"; the title alone when the reason adds nothing.
export function withReason(title: string, reason: string): string {
  const trimmed = reason.trim();
  if (trimmed === '' || trimmed === title) return title;
  return `${title}. Причина: ${trimmed}`;
}

export function describeError(kind: ErrorKind, failure: unknown, language: string): string {
  const fallback =
    kind === 'login'
      ? translate(language, 'notice.loginError')
      : kind === 'register'
        ? translate(language, 'notice.registerError')
        : kind === 'launch'
          ? translate(language, 'notice.minecraftStartError')
          : 'Error';
  const base = errorText(failure, fallback);
  if (TOTP_REQUIRED_PATTERN.test(base)) return base;
  const titled = (key: TranslationKey) => withReason(translate(language, key), base);

  switch (kind) {
    case 'login':
      if (CREDENTIALS_PATTERN.test(base)) return titled('notice.loginInvalidCredentials');
      if (NETWORK_PATTERN.test(base)) return titled('notice.networkError');
      return base;
    case 'launch':
      for (const [pattern, key] of LAUNCH_RULES) {
        if (pattern.test(base)) return titled(key);
      }
      return base;
    case 'register':
    case 'reset':
      return NETWORK_PATTERN.test(base) ? titled('notice.networkError') : base;
  }
}
