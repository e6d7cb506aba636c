// Debian's Chromium driven by playwright-core, with a throw-away profile, and the folder
// the screenshots go to (TARNVEL_SCREENS_DIR, else build/dev/e2e/screens).
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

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

export const SCREENS_DIR = resolve(
  process.env.TARNVEL_SCREENS_DIR ?? join(import.meta.dirname, '..', '..', 'build', 'dev', 'e2e', 'screens'),
);

export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'chromium-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    timeout: 60000,
    viewport: { width: 1080, height: 680 },
  });
  return {
    context,
    // Opens `path` of the host in a new tab; `lines` collects the page's console.
    async open(baseUrl, path = '/', viewport) {
      const page = await context.newPage();
      if (viewport) await page.setViewportSize(viewport);
      const lines = [];
      page.on('console', (message) => lines.push(message.text()));
      page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
      await page.goto(`${baseUrl}${path}`);
      return { page, lines };
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The picture waits for the entry animations (pages, cards, notices) to end, so it shows
// the view at rest; endless ones (the online dots) keep running.
export async function screenshot(page, name) {
  mkdirSync(SCREENS_DIR, { recursive: true });
  await page.evaluate(() => {
    const finite = document
      .getAnimations()
      .filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime ?? Infinity));
    const ended = Promise.all(finite.map((animation) => animation.finished.catch(() => undefined)));
    return Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 2000))]);
  });
  await page.screenshot({ path: join(SCREENS_DIR, `${name}.png`) });
}
