import { useCallback, useEffect, useRef, useState } from 'react';
import type { Translate } from '../../i18n';

export interface ModFacts {
  id: string;
  title?: string | null;
  description?: string | null;
  category?: string | null;
  imageUrl?: string | null;
}

export interface ModsApi<S, M extends ModFacts> {
  getOptionalMods(server: S): Promise<{ mods: M[]; selected: string[] }>;
  saveOptionalMods(server: S, selected: string[]): Promise<unknown>;
}

export interface OptionalModsState<M> {
  mods: M[];
  selectedIds: string[];
  loading: boolean;
  error: string | null;
  saveMessage: string | null;
  // Save stays off until a catalogue has loaded for the server on screen: saving after a
  // failed load would put an empty selection over the saved one.
  canSave: boolean;
  toggle(id: string): void;
  save(): void;
}

const messageOf = (failure: unknown): string | null =>
  failure instanceof Error && failure.message ? failure.message : null;

// The mods page's catalogue and ticks for the selected server. Every request carries a
// ticket; an answer whose ticket is no longer the current one (the server or the
// language changed, the page was left) is dropped, so the ticks of one server are never
// shown, or saved, under another.
export function useOptionalMods<S, M extends ModFacts>(
  server: S | null,
  language: string,
  api: ModsApi<S, M>,
  t: Translate,
): OptionalModsState<M> {
  const [mods, setMods] = useState<M[]>([]);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saveMessage, setSaveMessage] = useState<string | null>(null);
  const [loadedFor, setLoadedFor] = useState<S | null>(null);
  const ticket = useRef(0);
  const latest = useRef({ api, t });
  latest.current = { api, t };

  useEffect(() => {
    if (server === null) return;
    const mine = ++ticket.current;
    setLoading(true);
    setError(null);
    setSaveMessage(null);
    setLoadedFor(null);
    latest.current.api.getOptionalMods(server).then(
      (answer) => {
        if (ticket.current !== mine) return;
        setMods(Array.isArray(answer?.mods) ? answer.mods : []);
        setSelectedIds(Array.isArray(answer?.selected) ? [...answer.selected] : []);
        setLoadedFor(server);
        setLoading(false);
      },
      (failure: unknown) => {
        if (ticket.current !== mine) return;
        setError(messageOf(failure) ?? latest.current.t('main.mods.loadError'));
        setMods([]);
        setSelectedIds([]);
        setLoading(false);
      },
    );
    return () => {
      ticket.current++;
    };
  }, [server, language]);

  const toggle = useCallback((id: string) => {
    setSelectedIds((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
  }, []);

  const canSave = server !== null && !loading && loadedFor === server;

  const save = () => {
    if (!canSave || loadedFor === null) return;
    const mine = ticket.current;
    setSaveMessage(null);
    latest.current.api.saveOptionalMods(loadedFor, [...selectedIds]).then(
      () => {
        if (ticket.current === mine) setSaveMessage(latest.current.t('main.mods.saved'));
      },
      (failure: unknown) => {
        if (ticket.current === mine) setSaveMessage(messageOf(failure) ?? latest.current.t('main.mods.saveError'));
      },
    );
  };

  return { mods, selectedIds, loading, error, saveMessage, canSave, toggle, save };
}
