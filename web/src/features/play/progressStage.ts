import type { TranslationKey } from '../../i18n';

const STAGE_KEYS: Record<string, TranslationKey> = {
  auth: 'progress.auth',
  install: 'progress.install',
  ready: 'progress.ready',
  launch: 'progress.launch',
  update: 'progress.update',
};

export function progressStageKey(stage: string): TranslationKey {
  return Object.hasOwn(STAGE_KEYS, stage) ? STAGE_KEYS[stage] : 'progress.default';
}
