import { afterEach, describe, expect, test, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ModsPage } from './ModsPage';
import type { ModFacts } from './useOptionalMods';

afterEach(cleanup);

type Server = { name: string; serverName?: string | null };
type Answer = { mods: ModFacts[]; selected: string[] };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const t = (key: string) => key;
const mod = (id: string, extra: Partial<ModFacts> = {}): ModFacts => ({ id, title: id.toUpperCase(), ...extra });
const survival: Server = { name: 'Survival', serverName: 'survival' };
const creative: Server = { name: 'Creative', serverName: 'creative' };

function setup(server: Server | null) {
  const loads: { server: Server; answer: ReturnType<typeof deferred<Answer>> }[] = [];
  const api = {
    getOptionalMods: vi.fn((s: Server) => {
      const answer = deferred<Answer>();
      loads.push({ server: s, answer });
      return answer.promise;
    }),
    saveOptionalMods: vi.fn((_server: Server, _selected: string[]) => Promise.resolve(null)),
  };
  const page = (s: Server | null, language = 'ru') => (
    <ModsPage t={t} language={language} server={s} api={api} onBack={() => undefined} />
  );
  const view = render(page(server));
  return { api, loads, view, page };
}

const saveButton = () => screen.getByRole('button', { name: 'main.mods.saveSelection' });

describe('answers are matched to their requests', () => {
  test('an answer for a server that is no longer selected is dropped', async () => {
    const { loads, view, page, api } = setup(survival);
    view.rerender(page(creative));
    expect(loads.map((l) => l.server.name)).toEqual(['Survival', 'Creative']);

    await act(async () => loads[1].answer.resolve({ mods: [mod('worldedit')], selected: ['worldedit'] }));
    await act(async () => loads[0].answer.resolve({ mods: [mod('shaders')], selected: ['shaders'] }));

    expect(screen.getByText('WORLDEDIT')).toBeTruthy();
    expect(screen.queryByText('SHADERS')).toBeNull();
    fireEvent.click(saveButton());
    expect(api.saveOptionalMods).toHaveBeenCalledWith(creative, ['worldedit']);
  });

  test('a late failure of an old request does not replace the current list', async () => {
    const { loads, view, page } = setup(survival);
    view.rerender(page(survival, 'en'));
    await act(async () => loads[1].answer.resolve({ mods: [mod('minimap')], selected: [] }));
    await act(async () => loads[0].answer.reject('connection reset'));
    expect(screen.getByText('MINIMAP')).toBeTruthy();
    expect(screen.queryByText('main.mods.loadError')).toBeNull();
  });
});

test('a failed load shows its error, clears the ticks and keeps Save off', async () => {
  const { loads, api } = setup(survival);
  expect(saveButton()).toHaveProperty('disabled', true);
  await act(async () => loads[0].answer.reject('optional mods request failed'));
  expect(screen.getByText('main.mods.loadError').className).toContain('error');
  expect(saveButton()).toHaveProperty('disabled', true);
  fireEvent.click(saveButton());
  expect(api.saveOptionalMods).not.toHaveBeenCalled();
});

test('ticks keep the order they were made in, and unknown saved ids are sent again', async () => {
  const { loads, api } = setup(survival);
  await act(async () =>
    loads[0].answer.resolve({ mods: [mod('a'), mod('b'), mod('c', { category: '' })], selected: ['a', 'gone'] }),
  );
  const box = (title: string) => screen.getByText(title).closest('label')!.querySelector('input')!;
  fireEvent.click(box('A'));
  fireEvent.click(box('B'));
  fireEvent.click(box('A'));
  expect(screen.getByText('B').closest('label')!.className).toContain('selected');
  // An empty category is shown as it is; only a missing one takes the fallback.
  expect(screen.getAllByText('main.mods.categoryFallback')).toHaveLength(2);

  await act(async () => fireEvent.click(saveButton()));
  expect(api.saveOptionalMods).toHaveBeenCalledWith(survival, ['gone', 'b', 'a']);
  expect(screen.getByText('main.mods.saved')).toBeTruthy();
});

test('a network image is quoted into the card; another scheme is not used', async () => {
  const { loads } = setup(survival);
  await act(async () =>
    loads[0].answer.resolve({
      mods: [mod('a', { imageUrl: 'https://cdn.example/a.png' }), mod('b', { imageUrl: 'javascript:alert(1)' })],
      selected: [],
    }),
  );
  expect(screen.getByText('A').closest('label')!.style.backgroundImage).toBe('url("https://cdn.example/a.png")');
  expect(screen.getByText('B').closest('label')!.style.backgroundImage).toBe('');
});

test('a server without optional mods shows the empty text and saves an empty list', async () => {
  const { loads, api } = setup(survival);
  await act(async () => loads[0].answer.resolve({ mods: [], selected: [] }));
  expect(screen.getByText('main.mods.empty')).toBeTruthy();
  await act(async () => fireEvent.click(saveButton()));
  expect(api.saveOptionalMods).toHaveBeenCalledWith(survival, []);
});
