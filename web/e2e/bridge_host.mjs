// Starts the test bridge host (tarnvel-bridge-host, path in TARNVEL_BRIDGE_HOST) on a free
// loopback port and gives its address and its HOME. By default it gets a throw-away HOME;
// pass `home` to start it again on the same one (the account files stay there, the secrets
// in the session's keyring), `env` for more variables (the endpoints of a fake network, for
// instance), `memoryCredentials` for a store that lives in memory.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startReadyProcess } from './ready_process.mjs';

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'bridge-home-'));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export async function startBridgeHost({ home, env = {}, memoryCredentials = false } = {}) {
  const exe = process.env.TARNVEL_BRIDGE_HOST;
  if (!exe) throw new Error('TARNVEL_BRIDGE_HOST is not set');
  const scratch = mkdtempSync(join(tmpdir(), 'bridge-host-'));
  const ownHome = home ?? join(scratch, 'home');
  mkdirSync(ownHome, { recursive: true });
  const args = ['--port', '0'];
  if (memoryCredentials) args.push('--memory-credentials');
  const { url, stop } = await startReadyProcess({
    what: 'bridge host',
    exe,
    args,
    scratch,
    spawnOptions: {
      env: { ...process.env, ...env, HOME: ownHome },
      stdio: ['ignore', 'inherit', 'inherit'],
    },
    tries: 150,
  });
  return { url, home: ownHome, stop };
}

export async function invoke(url, cmd, args = {}, window = 'main') {
  const response = await fetch(`${url}/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args, window }),
  });
  return response.json();
}

// Reads the server-sent events of /events (of one window's page with `window`);
// `next()` gives the next event's data.
export async function openEvents(url, window) {
  const controller = new AbortController();
  const query = window ? `?window=${encodeURIComponent(window)}` : '';
  const response = await fetch(`${url}/events${query}`, { signal: controller.signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  const pending = [];
  const next = async (timeoutMs = 5000) => {
    const deadline = Date.now() + timeoutMs;
    while (pending.length === 0) {
      const remaining = deadline - Date.now();
      if (remaining <= 0) throw new Error('no event arrived');
      const chunk = await Promise.race([reader.read(), sleep(remaining).then(() => null)]);
      if (chunk === null) continue;
      if (chunk.done) throw new Error('the event stream ended');
      buffer += decoder.decode(chunk.value, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = frame
          .split('\n')
          .filter((line) => line.startsWith('data: '))
          .map((line) => line.slice(6))
          .join('\n');
        if (data) pending.push(JSON.parse(data));
      }
    }
    return pending.shift();
  };
  return { response, next, close: () => controller.abort() };
}
