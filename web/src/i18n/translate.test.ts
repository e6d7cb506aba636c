import { describe, expect, it } from 'vitest';
import { formatGigabytes, formatMegabytes, normalizeLanguage, translate, translateFrom, translations } from '.';

describe('normalizeLanguage', () => {
  it.each([
    ['en', 'en'],
    ['uk', 'uk'],
    ['ru', 'ru'],
    ['de', 'ru'],
    ['EN', 'ru'],
    ['', 'ru'],
    [undefined, 'ru'],
    [null, 'ru'],
  ])('%j gives %s', (code, language) => {
    expect(normalizeLanguage(code)).toBe(language);
  });
});

describe('translate', () => {
  it('looks the key up in the language, Russian for an unknown language', () => {
    expect(translate('en', 'notice.minecraftAlreadyRunning')).toBe('Minecraft is already running');
    expect(translate('uk', 'progress.install')).toBe('Підготовка файлів');
    expect(translate('de', 'app.booting')).toBe('Запуск лаунчера Tarnvel...');
    expect(translate('', 'app.booting')).toBe('Запуск лаунчера Tarnvel...');
  });

  it('falls back to the Russian text, then to nothing', () => {
    const tables = { ru: { 'app.booting': 'ru only' }, uk: {}, en: {} };
    expect(translateFrom(tables, 'en', 'app.booting')).toBe('ru only');
    expect(translateFrom(tables, 'uk', 'app.booting')).toBe('ru only');
    expect(translateFrom(tables, 'en', 'notice.error')).toBe('');
  });

  it('has the same 162 keys in the same order in every language', () => {
    const ru = Object.keys(translations.ru);
    expect(ru).toHaveLength(162);
    expect(Object.keys(translations.uk)).toEqual(ru);
    expect(Object.keys(translations.en)).toEqual(ru);
    const perArea = ru.reduce<Record<string, number>>((counts, key) => {
      const area = key.split('.')[0];
      counts[area] = (counts[area] ?? 0) + 1;
      return counts;
    }, {});
    expect(perArea).toEqual({ app: 1, notice: 17, progress: 9, auth: 21, settings: 40, common: 2, debug: 7, main: 52, discord: 13 });
    for (const language of ['ru', 'uk', 'en'] as const) {
      for (const text of Object.values(translations[language])) expect(text).not.toBe('');
    }
  });

  it('names the site in the main Discord details', () => {
    expect(translate('ru', 'discord.main.details')).toBe('В лаунчере tarnvel.net');
    expect(translate('uk', 'discord.main.details')).toBe('У лаунчері tarnvel.net');
    expect(translate('en', 'discord.main.details')).toBe('In tarnvel.net launcher');
  });
});

describe('memory sizes', () => {
  it.each([
    ['en', 4096, '4096 MB', '4 GB'],
    ['ru', 4096, '4096 МБ', '4 ГБ'],
    ['uk', 1500, '1500 МБ', '1 ГБ'],
    ['en', 512, '512 MB', '1 GB'],
    ['ru', 100, '100 МБ', '1 ГБ'],
    ['en', 12288, '12288 MB', '12 GB'],
  ])('%s %d MB', (language, megabytes, mb, gb) => {
    expect(formatMegabytes(language, megabytes)).toBe(mb);
    expect(formatGigabytes(language, megabytes)).toBe(gb);
  });
});
