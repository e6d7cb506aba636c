import { afterEach, expect, test, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { translator } from '../../i18n';
import { SettingsPage, type SettingsFacts } from './SettingsPage';

afterEach(cleanup);

const t = (key: string) => key;
const stored: SettingsFacts = {
  language: 'ru',
  gameDirectory: '/home/u/.tarnvel',
  ramMb: 12288,
  autoRam: true,
  hideLauncherOnGameStart: true,
  debugConsoleEnabled: false,
};
const server = { name: 'Survival', serverName: 'survival' };

function setup(overrides: Partial<Parameters<typeof SettingsPage<SettingsFacts>>[0]> = {}) {
  const props = {
    t,
    formatMegabytes: (mb: number) => `${mb} MB`,
    formatGigabytes: (mb: number) => `${Math.max(1, Math.round(mb / 1024))} GB`,
    edited: stored,
    stored,
    gameDirectoryInput: stored.gameDirectory!,
    totalMemoryMb: 7936,
    appVersion: '0.4.0',
    server,
    resetBlocked: false,
    gameRunning: false,
    onEdit: vi.fn(),
    onGameDirectoryInput: vi.fn(),
    pickGameDirectory: vi.fn(() => Promise.resolve<string | null>('/mnt/games')),
    onReset: vi.fn(),
    onBack: vi.fn(),
    onCancel: vi.fn(),
    onSave: vi.fn(),
    startDrag: vi.fn(),
    ...overrides,
  };
  render(<SettingsPage {...props} />);
  return props;
}

const debugTab = () => screen.queryByRole('tab', { name: 'settings.tab.debug' });

test('P opens and closes the Debug tab, but not while typing or with Control', () => {
  setup();
  const folder = screen.getByPlaceholderText('settings.folder.placeholder');
  fireEvent.keyDown(folder, { key: 'p' });
  fireEvent.keyDown(document.body, { key: 'p', ctrlKey: true });
  expect(debugTab()).toBeNull();

  fireEvent.keyDown(document.body, { key: 'P' });
  expect(debugTab()?.className).toContain('active');
  expect(screen.getByText('hideLauncherOnGameStart=1')).toBeTruthy();

  fireEvent.keyDown(document.body, { key: 'p' });
  expect(debugTab()).toBeNull();
  expect(screen.getByRole('tab', { name: 'settings.tab.system' }).className).toContain('active');
});

test('the slider stands at its end for a stored value above the ceiling and clears autoRam', () => {
  const props = setup();
  const slider = screen.getByRole('slider') as HTMLInputElement;
  expect(slider.max).toBe('7936');
  expect(slider.value).toBe('7936');
  expect(slider.style.getPropertyValue('--ram-fill')).toBe('100%');
  expect(screen.getByText('settings.memory.title 12288 MB')).toBeTruthy();
  fireEvent.change(slider, { target: { value: '2048' } });
  expect(props.onEdit).toHaveBeenCalledWith({ ramMb: 2048, autoRam: false });
});

test('reset asks first, naming the server and the folders it deletes', async () => {
  const props = setup();
  fireEvent.click(screen.getByRole('button', { name: 'main.reset.button' }));
  expect(props.onReset).not.toHaveBeenCalled();
  const dialog = screen.getByRole('alertdialog');
  expect(dialog.textContent).toContain('(survival)');
  expect(dialog.textContent).toContain('/home/u/.tarnvel/game_data/assembly/Survival');
  expect(dialog.textContent).toContain('/home/u/.tarnvel/game/assembly/Survival');

  fireEvent.click(screen.getAllByRole('button', { name: 'common.cancel' }).at(-1)!);
  expect(screen.queryByRole('alertdialog')).toBeNull();
  expect(props.onReset).not.toHaveBeenCalled();

  fireEvent.click(screen.getByRole('button', { name: 'main.reset.button' }));
  await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'main.reset.button' }).at(-1)!));
  expect(props.onReset).toHaveBeenCalledWith(server, '/home/u/.tarnvel');
});

test('reset is off while a launch runs or the game is open, and without a server', () => {
  setup({ resetBlocked: true });
  expect(screen.getByRole('button', { name: 'main.reset.button' })).toHaveProperty('disabled', true);
  cleanup();
  setup({ server: null });
  expect(screen.getByRole('button', { name: 'main.reset.button' })).toHaveProperty('disabled', true);
});

test.each([
  ['ru', 'Сбросить файлы', 'Игра запущена: закройте её, чтобы сбросить файлы.'],
  ['uk', 'Скинути файли', 'Гру запущено: закрийте її, щоб скинути файли.'],
  ['en', 'Reset files', 'The game is running: close it to reset the files.'],
])('while the game runs the reset says why beside it (%s)', (language, button, why) => {
  const states = [
    { resetBlocked: true, gameRunning: true, shown: true },
    { resetBlocked: true, gameRunning: false, shown: false }, // a launch runs
    { resetBlocked: false, gameRunning: false, shown: false },
  ];
  for (const { shown, ...state } of states) {
    setup({ t: translator(language), ...state });
    const reset = screen.getByRole('button', { name: button });
    expect(reset).toHaveProperty('disabled', state.resetBlocked);
    const note = screen.queryByText(why);
    if (shown) {
      expect(note?.parentElement).toBe(reset.parentElement);
      expect(reset.getAttribute('aria-describedby')).toBe(note?.id);
    } else {
      expect(note).toBeNull();
      expect(reset.getAttribute('aria-describedby')).toBeNull();
    }
    cleanup();
  }
});

test('the folder dialog opens at the field, else at the stored folder; a cancel changes nothing', async () => {
  const pick = vi.fn().mockResolvedValueOnce('/mnt/games').mockResolvedValueOnce(null);
  const props = setup({ gameDirectoryInput: '', pickGameDirectory: pick });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'settings.folder.select' })));
  expect(pick).toHaveBeenLastCalledWith('/home/u/.tarnvel');
  expect(props.onGameDirectoryInput).toHaveBeenLastCalledWith('/mnt/games');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'settings.folder.select' })));
  expect(props.onGameDirectoryInput).toHaveBeenCalledTimes(1);
});

test('only a press on the panel\'s own background moves the window', async () => {
  const props = setup();
  const heading = screen.getByText('settings.title');
  await act(async () => fireEvent.mouseDown(heading));
  await act(async () => fireEvent.mouseDown(screen.getByRole('tab', { name: 'settings.tab.info' })));
  expect(props.startDrag).not.toHaveBeenCalled();
  await act(async () => fireEvent.mouseDown(heading.closest('.settings-panel')!));
  expect(props.startDrag).toHaveBeenCalledTimes(1);
});
