// Starts one of our test servers (the bridge host, the fake network), which write their
// address into a ready file once they listen, and gives that address with a stop that ends
// the process (SIGTERM, SIGKILL after 5 s) and removes its scratch folder.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export async function startReadyProcess({ what, exe, args, scratch, spawnOptions, tries }) {
  const readyFile = join(scratch, 'ready');
  const child = spawn(exe, [...args, '--ready-file', readyFile], spawnOptions);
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
  for (let i = 0; i < tries && !existsSync(readyFile); i++) {
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  if (!existsSync(readyFile)) {
    await stop();
    throw new Error(`the ${what} did not start`);
  }
  return { url: readFileSync(readyFile, 'utf8').trim(), stop };
}
