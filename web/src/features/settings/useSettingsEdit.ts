import { useEffect, useState } from 'react';
import type { Language, LauncherSettings } from '../../api/types';
import { normalizeLanguage } from '../../i18n';
import { useLauncherApi, useLauncherStore, useLauncherStoreApi } from '../../store';
import { DEFAULT_CEILING_MB, DEFAULT_RAM_MB, memoryCeiling, sliderMaximum } from './memory';

export interface SettingsEdit {
  // As last loaded or saved.
  stored: LauncherSettings | null;
  edited: LauncherSettings | null;
  // The folder field as typed; an empty field keeps the folder of the edits.
  gameDirectoryInput: string;
  totalMemoryMb: number;
  appVersion: string;
  // The edited language: the signed-in view speaks it before it is saved.
  language: Language;
  edit(change: Partial<LauncherSettings>): void;
  setGameDirectoryInput(text: string): void;
  // Hands the edits to the store; the store's notice tells a failed save.
  save(): void;
  cancel(): void;
}

// The settings being edited. The signed-in view holds them while its pages change, so
// leaving the settings page with Back keeps them; a new stored settings object (boot,
// sign-in, save) replaces them.
export function useSettingsEdit(): SettingsEdit {
  const api = useLauncherApi();
  const store = useLauncherStoreApi();
  const stored = useLauncherStore((state) => state.settings);
  const [edited, setEdited] = useState(stored);
  const [gameDirectoryInput, setGameDirectoryInput] = useState(stored?.gameDirectory ?? '');
  const [totalMemoryMb, setTotalMemoryMb] = useState(DEFAULT_CEILING_MB);
  const [appVersion, setAppVersion] = useState('');

  useEffect(() => {
    setEdited(stored);
    setGameDirectoryInput(stored?.gameDirectory ?? '');
  }, [stored]);

  useEffect(() => {
    let alive = true;
    api.getSystemMemoryMb().then(
      (mb: unknown) => alive && setTotalMemoryMb(memoryCeiling(mb)),
      () => alive && setTotalMemoryMb(DEFAULT_CEILING_MB),
    );
    api.getAppVersion().then(
      (version: unknown) => alive && setAppVersion(typeof version === 'string' ? version : ''),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [api]);

  const save = () => {
    if (!edited) return;
    const next: LauncherSettings = {
      ...edited,
      gameDirectory: gameDirectoryInput || edited.gameDirectory,
      ramMb: Math.min(edited.ramMb ?? DEFAULT_RAM_MB, sliderMaximum(totalMemoryMb)),
    };
    setEdited(next);
    Promise.resolve()
      .then(() => store.getState().saveSettings(next))
      .catch(() => undefined);
  };

  const cancel = () => {
    setEdited(stored);
    setGameDirectoryInput(stored?.gameDirectory ?? '');
  };

  return {
    stored,
    edited,
    gameDirectoryInput,
    totalMemoryMb,
    appVersion,
    language: normalizeLanguage(edited?.language ?? stored?.language),
    edit: (change) => setEdited((current) => (current ? { ...current, ...change } : current)),
    setGameDirectoryInput,
    save,
    cancel,
  };
}
