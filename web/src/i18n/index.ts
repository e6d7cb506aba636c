export { translations, type TranslationKey, type TranslationTable } from './translations';
export {
  formatGigabytes,
  formatMegabytes,
  normalizeLanguage,
  translate,
  translateFrom,
  translator,
  type Translate,
} from './translate';
