import { describe, expect, it } from 'vitest';
import { profileFixture, serversFixture, sessionFixture } from '../test/fakeApi';
import { discordActivityFor, type ActivityInputs } from './discordActivity';

const base: ActivityInputs = {
  isGameRunning: false,
  session: sessionFixture,
  isLaunching: false,
  page: 'main',
  language: 'ru',
  profile: profileFixture,
  selectedProfile: serversFixture[0],
};

describe('discord activity', () => {
  it.each<[string, Partial<ActivityInputs>, { details: string; state: string | null } | null]>([
    ['game running', { isGameRunning: true, session: null }, null],
    ['signed out', { session: null, isLaunching: true }, { details: 'На экране авторизации', state: 'Ожидает входа' }],
    ['launching', { isLaunching: true, page: 'settings' }, { details: 'Запускает Minecraft', state: null }],
    ['settings', { page: 'settings' }, { details: 'Настраивает лаунчер', state: 'Аккаунт: player' }],
    ['settings, no nickname', { page: 'settings', profile: { nickname: '' } }, { details: 'Настраивает лаунчер', state: 'Системные настройки' }],
    ['profile', { page: 'profile', language: 'en' }, { details: 'Viewing profile', state: 'Player: player' }],
    ['profile, no profile', { page: 'profile', profile: null }, { details: 'Смотрит профиль', state: 'Обзор аккаунта' }],
    ['mods', { page: 'mods' }, { details: 'Выбирает моды', state: 'survival' }],
    ['mods, name only', { page: 'mods', selectedProfile: { name: 'Survival' } }, { details: 'Выбирает моды', state: 'Survival' }],
    ['mods, no server', { page: 'mods', selectedProfile: null, language: 'uk' }, { details: 'Обирає моди', state: 'Налаштування збірки' }],
    ['main', {}, { details: 'В лаунчере tarnvel.net', state: 'Выбирает сборку' }],
  ])('%s', (_, change, expected) => {
    expect(discordActivityFor({ ...base, ...change })).toEqual(expected);
  });
});
