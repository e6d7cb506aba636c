import { describe, expect, it } from 'vitest';
import { describeError, isTwoFactorMessage, withReason } from './describeError';

const reason = (title: string, text: string) => `${title}. Причина: ${text}`;

describe('describeError for a launch', () => {
  // Back-end texts of the install and the launch, and the notice each must give.
  it.each([
    ['MINECRAFT_ALREADY_RUNNING', 'en', reason('Minecraft is already running', 'MINECRAFT_ALREADY_RUNNING')],
    ['the game is already running', 'ru', reason('Minecraft уже запущен', 'the game is already running')],
    ['version json not found for forge-1.20.1', 'ru', reason('Сборка установлена не полностью: отсутствуют файлы запуска Minecraft', 'version json not found for forge-1.20.1')],
    ['mainClass is missing', 'en', reason('The build is incomplete: required Minecraft launch files are missing', 'mainClass is missing')],
    ['classpath is empty', 'en', reason('The build is incomplete: required Minecraft launch files are missing', 'classpath is empty')],
    ['java.lang.ClassNotFoundException: net.fabricmc.loader.impl.launch.knot.KnotClient', 'en', reason('Minecraft launch files are corrupted or incomplete', 'java.lang.ClassNotFoundException: net.fabricmc.loader.impl.launch.knot.KnotClient')],
    ['gml signin failed', 'uk', reason('Не вдалося пройти авторизацію ігрового сервера', 'gml signin failed')],
    ['Требуется повторная авторизация', 'ru', reason('Не удалось пройти авторизацию игрового сервера', 'Требуется повторная авторизация')],
    ['403 Forbidden', 'en', reason('Game server authentication failed', '403 Forbidden')],
    ['failed to fetch assembly manifest: Couldn\'t connect to server', 'ru', reason('Не удалось связаться с сервером авторизации или загрузки', "failed to fetch assembly manifest: Couldn't connect to server")],
    ['operation timed out', 'en', reason('Could not reach the auth or download server', 'operation timed out')],
    // Earlier rules win: a loader name in a network failure counts as broken files.
    ['connection reset while fetching fabric loader', 'en', reason('Minecraft launch files are corrupted or incomplete', 'connection reset while fetching fabric loader')],
    ['sha256 mismatch for mods/a.jar', 'en', 'sha256 mismatch for mods/a.jar'],
    ['TOTP_REQUIRED', 'en', 'TOTP_REQUIRED'],
    ['', 'en', 'Failed to launch Minecraft'],
    ['   ', 'ru', 'Не удалось запустить Minecraft'],
  ])('%j (%s)', (text, language, expected) => {
    expect(describeError('launch', text, language)).toBe(expected);
  });

  it('reads the text of error objects and other values', () => {
    expect(describeError('launch', new Error('connection refused'), 'en')).toBe(
      reason('Could not reach the auth or download server', 'connection refused'),
    );
    expect(describeError('launch', { message: 'classpath is empty' }, 'en')).toBe(
      reason('The build is incomplete: required Minecraft launch files are missing', 'classpath is empty'),
    );
    expect(describeError('launch', { error: 'mainClass is missing' }, 'en')).toContain('The build is incomplete');
    expect(describeError('launch', 42, 'en')).toBe('Failed to launch Minecraft');
    expect(describeError('launch', null, 'en')).toBe('Failed to launch Minecraft');
  });
});

describe('describeError for sign-in, registration and reset', () => {
  it.each([
    ['login', 'Invalid credentials', 'en', reason('Invalid login or password', 'Invalid credentials')],
    ['login', 'login failed', 'ru', reason('Неверный логин или пароль', 'login failed')],
    ['login', 'HTTP 401', 'en', reason('Invalid login or password', 'HTTP 401')],
    ['login', 'error sending request for url', 'en', reason('No internet connection or the server is unavailable', 'error sending request for url')],
    ['login', 'account is banned', 'en', 'account is banned'],
    ['login', 'totp_required', 'en', 'totp_required'],
    ['login', '', 'uk', 'Помилка входу'],
    ['register', 'register request failed', 'en', reason('No internet connection or the server is unavailable', 'register request failed')],
    ['register', 'login already taken', 'en', 'login already taken'],
    ['register', '', 'en', 'Registration failed'],
    ['reset', 'failed to remove /x: Permission denied', 'en', 'failed to remove /x: Permission denied'],
    ['reset', 'Could not resolve host', 'ru', reason('Нет соединения с интернетом или сервер недоступен', 'Could not resolve host')],
    ['reset', undefined, 'ru', 'Error'],
  ] as const)('%s %j (%s)', (kind, text, language, expected) => {
    expect(describeError(kind, text, language)).toBe(expected);
  });
});

describe('withReason', () => {
  it.each([
    ['Title', 'why', 'Title. Причина: why'],
    ['Title', '  why  ', 'Title. Причина: why'],
    ['Title', '   ', 'Title'],
    ['Title', '', 'Title'],
    ['Title', ' Title ', 'Title'],
  ])('%j + %j', (title, why, expected) => {
    expect(withReason(title, why)).toBe(expected);
  });
});

describe('isTwoFactorMessage', () => {
  it.each([
    ['TOTP_REQUIRED', true],
    ['invalid totp code', true],
    ['2FA needed', true],
    ['Two-Factor required', true],
    ['open your authenticator', true],
    ['Invalid credentials', false],
  ])('%j', (text, expected) => {
    expect(isTwoFactorMessage(text)).toBe(expected);
  });
});
