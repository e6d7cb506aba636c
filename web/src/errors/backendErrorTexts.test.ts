// The back end words the failures the page recognises with the constants of one C++ header.
// This test reads that header and checks that the page's classifier still recognises every
// text in it, so the two sides cannot drift apart: a text changed in C++ without the page's
// table, or a rule of the table changed without the back end, fails here.
import {existsSync, readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {describe, expect, it} from 'vitest';
import {translate, type TranslationKey} from '../i18n';
import {describeError, isTwoFactorMessage, withReason, type ErrorKind} from './describeError';

const HEADER = join('src', 'support', 'page_error_texts.hpp');

// The repository's root is the nearest folder above this file that holds the header, so
// the test keeps working wherever the page's files move.
function readHeader(): string {
  for (let dir = __dirname; dirname(dir) !== dir; dir = dirname(dir)) {
    const path = join(dir, HEADER);
    if (existsSync(path)) return readFileSync(path, 'utf8');
  }
  throw new Error(`${HEADER} not found above ${__dirname}`);
}

// `inline constexpr char kName[] = "text";`, the only form the header allows.
function constants(source: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const match of source.matchAll(
           /inline\s+constexpr\s+char\s+(k\w+)\[\]\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/g)) {
    found.set(match[1], JSON.parse(`"${match[2]}"`) as string);
  }
  return found;
}

// The notice each text must give, per command kind: a translation key for a titled
// notice, or 'two-factor' for the text that opens the code prompt instead.
type Expected = [ErrorKind, TranslationKey | 'two-factor'][];

const EXPECTED: Record<string, Expected> = {
  kMinecraftAlreadyRunning: [['launch', 'notice.minecraftAlreadyRunning']],
  kVersionJsonNotFound: [['launch', 'notice.runtimeFilesMissing']],
  kMainClassMissing: [['launch', 'notice.runtimeFilesMissing']],
  kClasspathEmpty: [['launch', 'notice.runtimeFilesMissing']],
  kGmlSigninFailed: [['launch', 'notice.gmlAuthFailed']],
  kGmlSigninRequestFailed: [['launch', 'notice.gmlAuthFailed']],
  kInvalidGmlSigninPayload: [['launch', 'notice.gmlAuthFailed']],
  kTotpRequired: [['login', 'two-factor']],
  kLoginFailed: [['login', 'notice.loginInvalidCredentials']],
  kLoginRequestFailed: [['login', 'notice.networkError']],
  kRegisterRequestFailed: [['register', 'notice.networkError']],
  kErrorSendingRequest: [
    ['launch', 'notice.launchNetworkError'],
    ['login', 'notice.networkError'],
    ['register', 'notice.networkError'],
    ['reset', 'notice.networkError'],
  ],
  kOperationTimedOut: [
    ['launch', 'notice.launchNetworkError'],
    ['login', 'notice.networkError'],
  ],
  kRequestFailed: [['launch', 'notice.launchNetworkError']],
  kStalled: [['launch', 'notice.launchNetworkError']],
  kTooSlow: [['launch', 'notice.launchNetworkError']],
};

describe('the error texts the back end shares with the page', () => {
  const texts = constants(readHeader());

  it('are all listed here with the notice they must give', () => {
    expect([...texts.keys()].sort()).toEqual(Object.keys(EXPECTED).sort());
  });

  const cases = Object.entries(EXPECTED).flatMap(
      ([name, expected]) => expected.map(([kind, notice]) => [name, kind, notice] as const),
  );

  it.each(cases)('%s in a failed %s gives %s', (name, kind, notice) => {
    const text = texts.get(name);
    expect(text, `${name} is missing from the header`).toBeDefined();
    if (text === undefined) return;
    // The phrase alone and inside a longer message, as the back end sends it.
    for (const message of [text, `step: ${text} (1.20.1)`]) {
      if (notice === 'two-factor') {
        expect(isTwoFactorMessage(message)).toBe(true);
        expect(describeError(kind, message, 'en')).toBe(message);
      } else {
        expect(describeError(kind, message, 'en'))
            .toBe(withReason(translate('en', notice), message));
      }
    }
  });
});
