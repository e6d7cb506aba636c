import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLauncherStore, LauncherProvider } from '../../store';
import { fakeApi, settingsFixture } from '../../test/fakeApi';
import { useSettingsEdit } from './useSettingsEdit';

async function editing(systemMemoryMb: unknown = 8192) {
  const api = fakeApi();
  api.getSystemMemoryMb.mockResolvedValue(systemMemoryMb as number);
  const store = createLauncherStore({ api });
  store.setState({ settings: settingsFixture({ gameDirectory: '/home/player/.tarnvel', ramMb: 4096 }) });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <LauncherProvider store={store} api={api}>
      {children}
    </LauncherProvider>
  );
  const hook = renderHook(() => useSettingsEdit(), { wrapper });
  await act(async () => {});
  return { api, store, hook, edit: () => hook.result.current };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('the settings being edited', () => {
  it.each([
    // machine memory, edited ramMb, folder field, saved ramMb, saved folder
    [8192, 16384, '', 8192, '/home/player/.tarnvel'],
    [16384, 12288, '/mnt/games', 12288, '/mnt/games'],
    ['not a number', 9216, '/mnt/games', 8192, '/mnt/games'],
  ])(
    'with %j MB of memory, %i MB and folder %j save as %i MB in %j',
    async (memory, ramMb, folder, savedRam, savedFolder) => {
      const { api, store, edit } = await editing(memory);
      act(() => {
        edit().edit({ ramMb, autoRam: false });
        edit().setGameDirectoryInput(folder);
      });
      await act(async () => edit().save());
      const saved = settingsFixture({ ramMb: savedRam, autoRam: false, gameDirectory: savedFolder });
      expect(api.saveSettings).toHaveBeenCalledWith(saved);
      expect(store.getState().settings).toEqual(saved);
      expect(edit().edited).toEqual(saved);
    },
  );

  it('speaks the edited language; cancel and a new stored object drop the edits', async () => {
    const { store, edit } = await editing();
    act(() => {
      edit().edit({ language: 'en' });
      edit().setGameDirectoryInput('/tmp/x');
    });
    expect(edit().language).toBe('en');
    act(() => edit().cancel());
    expect(edit().language).toBe('ru');
    expect(edit().gameDirectoryInput).toBe('/home/player/.tarnvel');

    act(() => edit().edit({ language: 'uk' }));
    act(() => store.setState({ settings: settingsFixture({ language: 'en', gameDirectory: '/srv/tarnvel' }) }));
    expect(edit().edited?.language).toBe('en');
    expect(edit().gameDirectoryInput).toBe('/srv/tarnvel');
  });

  it('a failed save keeps the stored settings and the edits', async () => {
    const { api, store, edit } = await editing();
    api.saveSettings.mockRejectedValue('disk full');
    act(() => edit().edit({ hideLauncherOnGameStart: false }));
    await act(async () => edit().save());
    expect(store.getState().settings?.hideLauncherOnGameStart).toBe(true);
    expect(edit().edited?.hideLauncherOnGameStart).toBe(false);
    expect(store.getState().notice?.type).toBe('error');
  });
});
