import type { Language } from '../api/types';
import { translations, type TranslationKey, type TranslationTable } from './translations';

export type Tables = Record<Language, Partial<TranslationTable>>;

// "en" and "uk" stay; anything else, a missing value included, is Russian.
export function normalizeLanguage(code: unknown): Language {
  return code === 'en' || code === 'uk' ? code : 'ru';
}

// The key's text in that language, else the Russian text (empty when neither has one).
export function translateFrom(tables: Tables, language: string, key: TranslationKey): string {
  return tables[normalizeLanguage(language)][key] ?? tables.ru[key] ?? '';
}

export function translate(language: string, key: TranslationKey): string {
  return translateFrom(translations, language, key);
}

// The screens take their texts through one of these: a key that is not in the table does
// not compile.
export type Translate = (key: TranslationKey) => string;

export function translator(language: string): Translate {
  return (key) => translate(language, key);
}

export function formatMegabytes(language: string, value: number): string {
  return `${value} ${normalizeLanguage(language) === 'en' ? 'MB' : 'МБ'}`;
}

export function formatGigabytes(language: string, megabytes: number): string {
  const gigabytes = Math.max(1, Math.round(megabytes / 1024));
  return `${gigabytes} ${normalizeLanguage(language) === 'en' ? 'GB' : 'ГБ'}`;
}
