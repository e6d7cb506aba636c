// The launcher page in Chromium against the real back end (the bridge host) and the fake
// network: boot, languages, the Play flow with its progress card and notices, and the
// debug console as a second page. Screenshots go to build/dev/e2e/screens/.
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, makeHome, startBridgeHost } from './bridge_host.mjs';
import { screenshot, startBrowser } from './browser.mjs';
import { DEFAULT_PASSWORD, PATHS, fixtureServer, serveSmallAssembly, startFakeNetwork } from './fake_network.mjs';

const WAIT = { timeout: 20000 };

let net;
let browser;
const cleanups = [];

before(async () => {
  net = await startFakeNetwork();
  browser = await startBrowser();
});

after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await browser?.close();
  await net?.stop();
});

// A host whose HOME holds a remembered account of "player": signed in once with
// "remember", then started again on the same HOME.
async function hostWithRememberedAccount(env = {}) {
  const { home, remove } = makeHome();
  cleanups.push(remove);
  const first = await startBridgeHost({ home, env: net.env });
  const answer = await invoke(first.url, 'login', {
    payload: { login: 'player', password: DEFAULT_PASSWORD, remember: true },
  });
  await first.stop();
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const host = await startBridgeHost({ home, env: { ...net.env, ...env } });
  cleanups.push(host.stop);
  return host;
}

// A Java that answers "-version" like a JDK and otherwise plays a short game run.
function fakeJava(home) {
  const path = join(home, 'fake-java');
  writeFileSync(
    path,
    [
      '#!/bin/sh',
      'if [ "$1" = "-version" ]; then echo \'openjdk version "17.0.2" 2022-01-18\' >&2; exit 0; fi',
      'echo "fake game started"',
      'sleep 3',
      '',
    ].join('\n'),
  );
  chmodSync(path, 0o755);
  return path;
}

async function saveSettings(host, change) {
  const loaded = await invoke(host.url, 'load_settings');
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  const saved = await invoke(host.url, 'save_settings', { settings: { ...loaded.value, ...change } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
}

async function commandMissing(host, name) {
  const answer = await invoke(host.url, name, {});
  return !answer.ok && answer.error === `Command ${name} not found`;
}

const cardTitles = (page) =>
  page.locator('button.server-card').evaluateAll((cards) =>
    cards.map((card) => ({
      text: (card.querySelector('.server-card-title') ?? card).textContent,
      selected: card.classList.contains('selected'),
    })),
  );

describe('boot', () => {
  test('a remembered account reaches the main view with the servers in the back end order', async () => {
    await net.setServers([
      { ...fixtureServer(net.url), name: 'Zeta', serverName: 'zeta' },
      { ...fixtureServer(net.url), name: 'Alpha', serverName: 'alpha' },
      { ...fixtureServer(net.url), name: 'Mid', serverName: 'mid' },
    ]);
    const host = await hostWithRememberedAccount();
    const { page, lines } = await browser.open(host.url);
    await page.locator('button.server-card').first().waitFor(WAIT);
    assert.deepEqual(await cardTitles(page), [
      { text: 'ZETA', selected: true },
      { text: 'ALPHA', selected: false },
      { text: 'MID', selected: false },
    ]);
    assert.equal(await page.locator('.auth-dialog-card').count(), 0);
    assert.ok(!lines.some((line) => line.startsWith('pageerror')), lines.join('\n'));
    await screenshot(page, 'main-view');
    await page.close();
  });

  test('without a remembered account the sign-in view follows the splash', async () => {
    const host = await startBridgeHost({ env: net.env });
    cleanups.push(host.stop);
    const { page } = await browser.open(host.url);
    await page.locator('.auth-dialog-card').waitFor(WAIT);
    assert.equal(await page.locator('button.server-card').count(), 0);
    await screenshot(page, 'sign-in-view');
    await page.close();
  });

  test('a failed news request still boots; a failed server list shows why', async () => {
    const host = await hostWithRememberedAccount();
    await net.setFault(PATHS.news, { kind: 'status', status: 503, body: '{"detail":"news is down"}' });
    try {
      const { page } = await browser.open(host.url);
      await page.locator('button.server-card').first().waitFor(WAIT);
      await net.setFault(PATHS.assemblies, { kind: 'status', status: 500, body: '{"detail":"manifest broken"}' });
      await page.reload();
      await page.locator('.auth-dialog-card').waitFor(WAIT);
      const notice = page.locator('.global-notice.error .global-notice-message');
      await notice.waitFor(WAIT);
      // The back end's text names the failed request, which reads as a network failure.
      assert.equal(
        await notice.textContent(),
        'Нет соединения с интернетом или сервер недоступен. Причина: request failed with status 500 Internal Server Error',
      );
      await page.waitForTimeout(1500);
      await screenshot(page, 'notice-boot-failed');
      await page.close();
    } finally {
      await net.reset();
    }
  });
});

describe('languages', () => {
  test('a stored "en" shows English and an unknown language Russian', async () => {
    await net.setServers([fixtureServer(net.url)]);
    const host = await hostWithRememberedAccount();
    await saveSettings(host, { language: 'en' });
    const { page } = await browser.open(host.url);
    const play = page.locator('.play-button');
    await play.waitFor(WAIT);
    assert.equal(await play.textContent(), 'Start game');

    await saveSettings(host, { language: 'de' });
    await page.reload();
    await play.waitFor(WAIT);
    assert.equal(await play.textContent(), 'Начать играть');
    await page.close();
  });
});

describe('progress', () => {
  test('the back end progress events drive the card', async () => {
    await net.setServers([fixtureServer(net.url)]);
    const host = await hostWithRememberedAccount();
    const { page } = await browser.open(host.url);
    await page.locator('button.server-card').first().waitFor(WAIT);
    const record = { stage: 'install', percent: 42, detail: 'Скачиваем файлы сборки', speed: '3.4 MB/s' };
    for (const event of ['launcher://progress', 'launcher-progress']) {
      const sent = await invoke(host.url, 'shell:emit_to', { label: 'main', event, payload: record });
      assert.equal(sent.ok, true, JSON.stringify(sent));
    }
    const card = page.locator('.app-toast-stack .launcher-progress-card.active');
    await card.waitFor(WAIT);
    assert.equal(await card.locator('.launcher-progress-stage').textContent(), 'Подготовка файлов');
    assert.equal(await card.locator('.launcher-progress-detail').textContent(), 'Скачиваем файлы сборки');
    assert.equal(await card.locator('.launcher-progress-speed').textContent(), '3.4 MB/s');
    assert.equal(await card.locator('.launcher-progress-percent').textContent(), '42%');
    await page.waitForTimeout(1500);
    await screenshot(page, 'progress-card');

    await invoke(host.url, 'shell:emit_to', {
      label: 'main',
      event: 'launcher://progress',
      payload: { stage: 'launch', percent: 100, detail: null },
    });
    await page.locator('.launcher-progress-card.complete').waitFor(WAIT);
    assert.equal(await page.locator('.launcher-progress-detail').textContent(), 'Подготавливаем лаунчер');
    await page.close();
  });
});

describe('Play', () => {
  test('a manifest that cannot be fetched shows the network notice and asks no game sign-in', async (t) => {
    await net.setServers([fixtureServer(net.url, { manifestUrl: 'http://127.0.0.1:9/assembly/manifest.json' })]);
    const host = await hostWithRememberedAccount();
    if (await commandMissing(host, 'install_assembly')) {
      t.skip('install_assembly is not registered in this build');
      return;
    }
    const { page } = await browser.open(host.url);
    await page.locator('.play-button').waitFor(WAIT);
    await net.reset();
    await page.locator('.play-button').click();
    const notice = page.locator('.global-notice.error .global-notice-message');
    await notice.waitFor({ timeout: 60000 });
    assert.match(
      await notice.textContent(),
      /^Не удалось связаться с сервером авторизации или загрузки\. Причина: .+/,
    );
    assert.equal(await page.locator('.launcher-progress-card').count(), 0);
    await screenshot(page, 'notice');
    const journal = await net.journal();
    assert.equal(journal.filter((request) => request.path === PATHS.gmlSignin).length, 0);
    await page.close();
  });

  test('a small assembly installs and launches with the progress card', async (t) => {
    await net.setServers([serveSmallAssembly(net, 'small')]);
    const host = await hostWithRememberedAccount({ ALLOW_EXTERNAL_JAVA: '1' });
    if ((await commandMissing(host, 'install_assembly')) || (await commandMissing(host, 'launch_minecraft'))) {
      t.skip('install_assembly and launch_minecraft are not both registered in this build');
      return;
    }
    await saveSettings(host, { javaPath: fakeJava(host.home), hideLauncherOnGameStart: false });
    const { page } = await browser.open(host.url);
    // Every stage label the card shows, in order.
    await page.evaluate(() => {
      window.__stages = [];
      new MutationObserver(() => {
        const stage = document.querySelector('.launcher-progress-stage')?.textContent;
        if (stage && window.__stages.at(-1) !== stage) window.__stages.push(stage);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    // The client jar arrives a byte every 100 ms, so the install lasts long enough to be seen.
    await net.setFault('/files/small/versions/1.20.1/1.20.1.jar', { kind: 'trickle', intervalMs: 100 });
    await page.locator('.play-button').click();
    await page.locator('.launcher-progress-card .launcher-progress-stage', { hasText: 'Подготовка файлов' }).waitFor(WAIT);
    await page.waitForTimeout(400);
    await screenshot(page, 'progress-install');
    const notice = page.locator('.global-notice');
    await notice.waitFor({ timeout: 60000 });
    assert.equal(await notice.locator('.global-notice-message').textContent(), 'Minecraft запускается');
    assert.match(await notice.getAttribute('class'), /\bsuccess\b/);
    await net.reset();
    const stages = await page.evaluate(() => window.__stages);
    const install = stages.indexOf('Подготовка файлов');
    const launch = stages.lastIndexOf('Запуск Minecraft');
    assert.ok(install >= 0 && launch > install, stages.join(' → '));
    await page.close();
  });
});

describe('debug console', () => {
  test('a second page playing "debug-console" receives stamped lines, at most 80', async () => {
    await net.setServers([fixtureServer(net.url)]);
    const host = await hostWithRememberedAccount();
    await saveSettings(host, { debugConsoleEnabled: true });
    const console_ = await browser.open(host.url, '/?window=debug-console', { width: 760, height: 460 });
    await console_.page.locator('.debug-window-root').waitFor(WAIT);
    const main = await browser.open(host.url);
    await main.page.locator('button.server-card').first().waitFor(WAIT);

    for (let i = 1; i <= 100; i++) {
      const sent = await invoke(host.url, 'shell:emit_to', {
        label: 'main',
        event: 'launcher://log',
        payload: `[e2e] line ${i}`,
      });
      assert.equal(sent.ok, true, JSON.stringify(sent));
    }
    const lines = console_.page.locator('.debug-window-line');
    await lines.filter({ hasText: '[e2e] line 100' }).waitFor(WAIT);
    const texts = await lines.allTextContents();
    assert.equal(texts.length, 80, texts.join('\n'));
    for (const text of texts) assert.match(text, /^\d{2}:\d{2}:\d{2} /);
    assert.match(texts.at(-1), /^\d{2}:\d{2}:\d{2} \[e2e\] line 100$/);
    // The back end's own log lines may fall between ours; ours keep their order.
    const ours = texts.filter((text) => text.includes('[e2e] line ')).map((text) => Number(text.split(' ').at(-1)));
    assert.deepEqual(ours, Array.from({ length: ours.length }, (_, i) => 101 - ours.length + i));
    assert.equal(await console_.page.locator('.debug-window-status strong').textContent(), 'Fixture Assembly');
    await screenshot(console_.page, 'debug-console');

    await main.page.close();
    await console_.page.close();
  });
});
