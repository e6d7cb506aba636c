// Starts the fake network (tarnvel fake-network, path in TARNVEL_FAKE_NETWORK) on a free
// loopback port and gives its address, the launcher's endpoint variables pointing at it,
// and a client for its /__control routes.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export async function startFakeNetwork() {
  const exe = process.env.TARNVEL_FAKE_NETWORK;
  if (!exe) throw new Error('TARNVEL_FAKE_NETWORK is not set');
  const scratch = mkdtempSync(join(tmpdir(), 'fake-network-'));
  const readyFile = join(scratch, 'ready');
  const child = spawn(exe, ['--port', '0', '--ready-file', readyFile, '--data', scratch], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.kill('SIGTERM');
    const done = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
    if (!done) {
      child.kill('SIGKILL');
      await exited;
    }
    rmSync(scratch, { recursive: true, force: true });
  };
  for (let i = 0; i < 100 && !existsSync(readyFile); i++) {
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  if (!existsSync(readyFile)) {
    await stop();
    throw new Error('the fake network did not start');
  }
  const url = readFileSync(readyFile, 'utf8').trim();

  const control = async (route, body) => {
    const response = await fetch(`${url}/__control/${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
    if (!response.ok) throw new Error(`control ${route} answered ${response.status}`);
  };
  const journal = async () => (await fetch(`${url}/__control/journal`)).json();

  return { url, stop, control, journal, env: launcherEnv(url) };
}

// The launcher's endpoints, all on the fake network.
export function launcherEnv(url) {
  return {
    LAUNCHER_LOGIN_URL: `${url}/api/v1/launcher/auth/login`,
    LAUNCHER_REGISTER_URL: `${url}/auth/register`,
    LAUNCHER_ME_URL: `${url}/api/v1/launcher/auth/me`,
    LAUNCHER_HWID_URL: `${url}/api/v1/launcher/hwid`,
    GML_SIGNIN_URL: `${url}/api/v1/integrations/auth/signin`,
    NEWS_LIST_URL: `${url}/api/v1/news`,
    ASSEMBLIES_MANIFEST_URL: `${url}/launcher/assemblies-manifest`,
    OPTIONAL_MODS_URL: `${url}/api/v1/launcher/optional-mods`,
    LAUNCHER_API_BASE_URL: url,
    DISCORD_CLIENT_ID: '',
  };
}
