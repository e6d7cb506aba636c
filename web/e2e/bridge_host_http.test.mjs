// The bridge host's HTTP contract, driven directly.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { invoke, openEvents, startBridgeHost } from './bridge_host.mjs';

let host;
before(async () => {
  host = await startBridgeHost({ memoryCredentials: true });
});
after(async () => {
  await host?.stop();
});

test('commands answer with their value or their error text', async () => {
  assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.deepEqual(await invoke(host.url, 'get_app_version'), { ok: true, value: '0.4.0' });
  assert.deepEqual(await invoke(host.url, 'no_such_command', { a: 1 }), {
    ok: false,
    error: 'Command no_such_command not found',
  });
  assert.deepEqual(await invoke(host.url, 'shell:close', { label: 'main' }), {
    ok: false,
    error: 'shell operation shell:close is not allowed',
  });
  const malformed = await fetch(`${host.url}/invoke`, { method: 'POST', body: 'not json' });
  assert.deepEqual(await malformed.json(), {
    ok: false,
    error: 'invalid bridge call: not a JSON object',
  });
});

test('window operations act on the recorded windows', async () => {
  assert.deepEqual(await invoke(host.url, 'shell:windows'), {
    ok: true,
    value: ['main', 'debug-console'],
  });
  for (const [cmd, args] of [
    ['shell:show', { label: 'debug-console' }],
    ['shell:set_focus', { label: 'debug-console' }],
    ['shell:set_title', { label: 'debug-console', title: 'Debug' }],
  ]) {
    assert.deepEqual(await invoke(host.url, cmd, args), { ok: true, value: null }, cmd);
  }
  assert.deepEqual(await invoke(host.url, 'shell:show', { label: 'nowhere' }), {
    ok: false,
    error: 'window nowhere not found',
  });
  assert.deepEqual(
    await invoke(host.url, 'shell:create_window', { label: 'extra', options: { url: 'index.html' } }),
    { ok: true, value: null },
  );
  assert.deepEqual(await invoke(host.url, 'shell:create_window', { label: 'extra' }), {
    ok: false,
    error: 'a window with label extra already exists',
  });
  assert.deepEqual(await invoke(host.url, 'shell:windows'), {
    ok: true,
    value: ['main', 'debug-console', 'extra'],
  });
});

test('events sent to one window stream with its label', async () => {
  const events = await openEvents(host.url);
  try {
    assert.equal(events.response.headers.get('content-type'), 'text/event-stream');
    assert.deepEqual(
      await invoke(host.url, 'shell:emit_to', {
        label: 'debug-console',
        event: 'debug-console://sync',
        payload: { lines: ['[app] one'] },
      }),
      { ok: true, value: null },
    );
    await invoke(host.url, 'shell:emit_to', { label: 'main', event: 'x://bare' });
    assert.deepEqual(await events.next(), {
      event: 'debug-console://sync',
      window: 'debug-console',
      payload: { lines: ['[app] one'] },
    });
    assert.deepEqual(await events.next(), { event: 'x://bare', window: 'main', payload: null });
    assert.deepEqual(await invoke(host.url, 'shell:emit_to', { label: 'nowhere', event: 'e' }), {
      ok: false,
      error: 'window nowhere not found',
    });
  } finally {
    events.close();
  }
});

test('the page files are served with their types', async () => {
  const index = await fetch(`${host.url}/`);
  assert.equal(index.status, 200);
  assert.match(index.headers.get('content-type'), /^text\/html/);
  const html = await index.text();
  const script = html.match(/src="(\/assets\/[^"]+\.js)"/)?.[1];
  assert.ok(script, html);
  const js = await fetch(`${host.url}${script}`);
  assert.equal(js.status, 200);
  assert.match(js.headers.get('content-type'), /^text\/javascript/);
  assert.equal((await fetch(`${host.url}/missing.html`)).status, 404);
});

test("a window's page gets the events for every window and its own only", async () => {
  const events = await openEvents(host.url, 'debug-console');
  try {
    await invoke(host.url, 'shell:emit_to', { label: 'main', event: 'x://for-main', payload: 1 });
    await invoke(host.url, 'shell:emit_to', { label: 'debug-console', event: 'x://for-console', payload: 2 });
    assert.deepEqual(await events.next(), { event: 'x://for-console', window: 'debug-console', payload: 2 });
  } finally {
    events.close();
  }
});

test('launch_minecraft runs through the host and answers its own errors', async () => {
  assert.deepEqual(await invoke(host.url, 'launch_minecraft', {}), {
    ok: false,
    error: 'invalid args `request` for command `launch_minecraft`: command launch_minecraft missing required key request',
  });
  // No typed credentials and none stored: the player is asked to sign in again, before any
  // request or progress.
  const request = {
    profile: { name: 'Host Server', minecraftVersion: '1.20.1' },
    session: { accessToken: '', expiresAtUnix: 0, login: null },
    login: '',
    password: '',
    settings: { gameDirectory: '/nonexistent/tarnvel', javaPath: 'java', ramMb: 1024 },
  };
  assert.deepEqual(await invoke(host.url, 'launch_minecraft', { request }), {
    ok: false,
    error: 'Для запуска игры нужно заново войти в аккаунт',
  });
  assert.deepEqual(await invoke(host.url, 'get_launcher_progress'), { ok: true, value: null });
});
