// The built page in Chromium, served by the bridge host: it reaches the back end through
// the HTTP transport of its bridge module.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBridgeHost } from './bridge_host.mjs';
import { startBrowser } from './browser.mjs';

let host;
let browser;

before(async () => {
  host = await startBridgeHost({ memoryCredentials: true });
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the launcher window boots to the sign-in view', async () => {
  const { page, lines } = await browser.open(host.url, '/');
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
  const { page } = await browser.open(host.url, '/?window=debug-console');
  await page.locator('.debug-window-root').waitFor({ timeout: 20000 });
  assert.equal(await page.locator('.debug-window-empty').textContent(), 'Логи появятся после действий в лаунчере.');
  await page.close();
});
