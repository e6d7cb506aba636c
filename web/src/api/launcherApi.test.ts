import { describe, expect, it, vi } from 'vitest';
import { createBridge, type Transport } from '../bridge';
import { createLauncherApi } from './launcherApi';

function fakeTransport(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let deliver: (event: string, payload: unknown) => void = () => undefined;
  const transport: Transport = {
    label: 'main',
    async call(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    },
    start(d) {
      deliver = d;
    },
  };
  const bridge = createBridge(transport);
  return { api: createLauncherApi(() => bridge), calls, deliver: (e: string, p: unknown) => deliver(e, p) };
}

const ok = () => null;

describe('launcherApi', () => {
  it('calls each command by name with its named arguments', async () => {
    const { api, calls } = fakeTransport({
      install_assembly: () => ({ stage: 'install', percent: 100 }),
      launch_minecraft: ok,
      update_discord_activity: ok,
      pick_game_directory: () => '/games',
      fetch_news: () => [],
    });
    const profile = { name: 'Survival' };
    await expect(api.installAssembly(profile, '/g')).resolves.toEqual({ stage: 'install', percent: 100 });
    await api.updateDiscordActivity({ details: 'd', state: null });
    await expect(api.pickGameDirectory('/x')).resolves.toBe('/games');
    await api.getNews();
    await expect(api.getLauncherProgress()).rejects.toBe('Command get_launcher_progress not found');
    expect(calls).toEqual([
      { cmd: 'install_assembly', args: { profile, gameDirectory: '/g' } },
      { cmd: 'update_discord_activity', args: { payload: { details: 'd', state: null } } },
      { cmd: 'pick_game_directory', args: { current: '/x' } },
      { cmd: 'fetch_news', args: {} },
      { cmd: 'get_launcher_progress', args: {} },
    ]);
  });

  it('listens to both progress events with one handler and stops both at once', async () => {
    const { api, calls, deliver } = fakeTransport({ 'shell:listen': ok, 'shell:unlisten': ok });
    const handler = vi.fn();
    const stop = await api.onLauncherProgress(handler);
    deliver('launcher://progress', { stage: 'install', percent: 1 });
    deliver('launcher-progress', { stage: 'install', percent: 1 });
    expect(handler).toHaveBeenCalledTimes(2);
    stop();
    deliver('launcher://progress', { stage: 'install', percent: 2 });
    expect(handler).toHaveBeenCalledTimes(2);
    expect(calls.map((c) => `${c.cmd} ${c.args.event}`)).toEqual([
      'shell:listen launcher://progress',
      'shell:listen launcher-progress',
      'shell:unlisten launcher://progress',
      'shell:unlisten launcher-progress',
    ]);
  });

  it('shows the configured debug console window without creating it', async () => {
    const { api, calls } = fakeTransport({
      'shell:windows': () => ['main', 'debug-console'],
      'shell:show': ok,
      'shell:set_focus': ok,
    });
    await api.ensureDebugConsoleWindow();
    expect(calls.map((c) => c.cmd)).toEqual(['shell:windows', 'shell:show', 'shell:set_focus']);
  });

  it('creates the debug console window again after it was closed', async () => {
    const { api, calls } = fakeTransport({
      'shell:windows': () => ['main'],
      'shell:create_window': ok,
      'shell:show': ok,
      'shell:set_focus': ok,
    });
    await api.ensureDebugConsoleWindow();
    expect(calls[1]).toEqual({
      cmd: 'shell:create_window',
      args: {
        label: 'debug-console',
        options: {
          url: 'index.html',
          title: 'Tarnvel Debug Console',
          width: 760,
          height: 460,
          center: true,
          resizable: true,
          focus: true,
          visible: true,
        },
      },
    });
    expect(calls.slice(2).map((c) => c.cmd)).toEqual(['shell:show', 'shell:set_focus']);
  });

  it.each([
    ['a window with label debug-console already exists', 'a window with label debug-console already exists'],
    ['  ', 'Failed to create debug console window'],
  ])('fails to create the window with %j', async (refusal, message) => {
    const { api } = fakeTransport({
      'shell:windows': () => [],
      'shell:create_window': () => {
        throw refusal;
      },
    });
    await expect(api.ensureDebugConsoleWindow()).rejects.toThrow(message);
  });

  it('sends the debug lines to the debug console window only', async () => {
    const { api, calls } = fakeTransport({ 'shell:emit_to': ok });
    const payload = { lines: ['a'], language: 'en', selectedProfileName: null, isLaunching: false };
    await api.syncDebugConsole(payload);
    expect(calls).toEqual([
      { cmd: 'shell:emit_to', args: { label: 'debug-console', event: 'debug-console://sync', payload } },
    ]);
  });
});
