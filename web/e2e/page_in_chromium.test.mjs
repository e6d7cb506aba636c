// The built page in Chromium, served by the bridge host: it reaches the back end through
// the HTTP transport of its bridge module.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { startBridgeHost } from './bridge_host.mjs';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let host;
let context;
let profile;

before(async () => {
  host = await startBridgeHost();
  profile = mkdtempSync(join(tmpdir(), 'chromium-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    timeout: 60000,
  });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  await host?.stop();
});

async function openPage(path) {
  const page = await context.newPage();
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
  await page.goto(`${host.url}${path}`);
  return { page, lines };
}

test('the launcher window boots to the sign-in view', async () => {
  const { page, lines } = await openPage('/');
  await page.locator('.auth-dialog-card').waitFor({ timeout: 20000 });
  // A boot without a network can end before the event subscription has been answered.
  const subscribed = '[launcher.ui] launcher progress events subscribed';
  for (const until = Date.now() + 10000; !lines.includes(subscribed) && Date.now() < until; ) {
    await page.waitForTimeout(50);
  }
  assert.ok(lines.includes(subscribed), lines.join('\n'));
  await page.close();
});

test('the page knows the window it stands for', async () => {
  const { page } = await openPage('/?window=debug-console');
  await page.locator('.debug-window-root').waitFor({ timeout: 20000 });
  assert.equal(await page.locator('.debug-window-empty').textContent(), 'Логи появятся после действий в лаунчере.');
  await page.close();
});
