// Every screen in Chromium at the main window's size, against the real back end (the
// bridge host) and the fake network: one flow per screen, and a screenshot of each
// screen and tab under TARNVEL_SCREENS_DIR.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke as invokeOn, startBridgeHost } from './bridge_host.mjs';
import { SCREENS_DIR, startBrowser } from './browser.mjs';
import { PATHS, startFakeNetwork } from './fake_network.mjs';

const PASSWORD = 'correct horse battery staple';
const SITE = 'https://tarnvel.net';

let network;
let host;
let browser;
let page;
const consoleLines = [];

function server(name, serverName, port) {
  return {
    name,
    serverName,
    description: `${name} server. Quests and dungeons! Friendly people? • Weekly events • More`,
    loader: 'fabric',
    minecraftVersion: '1.20.1',
    version: '1.0.0',
    imageUrl: null,
    manifestUrl: `fake-network://files/assemblies/${serverName}/manifest.json`,
    buildUrl: `fake-network://files/assemblies/${serverName}`,
    onlineHost: port ? '127.0.0.1' : null,
    onlinePort: port,
  };
}

before(async () => {
  mkdirSync(SCREENS_DIR, { recursive: true });
  network = await startFakeNetwork();
  await network.setServers([
    server('Survival', 'survival', '25565'),
    server('Creative', 'creative', '25566'),
    server('Cobblemon Valley', 'cobblemon', null),
  ]);
  host = await startBridgeHost({ env: network.env });
  browser = await startBrowser();
  page = await browser.context.newPage();
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(host.url);
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await network?.stop();
});

const shot = (name) => page.screenshot({ path: join(SCREENS_DIR, `${name}.png`) });
const settle = () => page.waitForTimeout(450); // entry animations end
const opened = async () => (await fetch(`${host.url}/__test/opened`)).json();
const invoke = (cmd, args) => invokeOn(host.url, cmd, args);

async function signIn(login, password = PASSWORD) {
  await page.locator('.auth-tab').first().click();
  await page.locator('input[name="login"]').fill(login);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('.auth-form .auth-submit-button').click();
}

async function noticeText() {
  const notice = page.locator('.global-notice');
  await notice.waitFor({ timeout: 10000 });
  return (await notice.textContent()) ?? '';
}

async function openSettings() {
  await page.locator('.side-text-buttons .text-button').first().click();
  await page.locator('.settings-panel').waitFor();
}

test('the look: root colours, bundled fonts, compact layout', async () => {
  await page.locator('.auth-dialog-card').waitFor({ timeout: 20000 });
  await settle();
  const look = await page.evaluate(async () => {
    await document.fonts.ready;
    const style = getComputedStyle(document.documentElement);
    const frame = document.querySelector('.app-frame');
    const topbar = document.querySelector('.reference-topbar').getBoundingClientRect();
    const button = document.querySelector('.reference-window-button').getBoundingClientRect();
    return {
      background: style.backgroundColor,
      color: style.color,
      violet: style.getPropertyValue('--violet-1').trim(),
      radius: frame ? getComputedStyle(frame).borderTopLeftRadius : null,
      topbar: topbar.height,
      button: [button.width, button.height],
      input: document.querySelector('.auth-input').getBoundingClientRect().height,
      loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`),
      manrope: document.fonts.check('700 16px Manrope'),
      bodyFont: getComputedStyle(document.body).fontFamily,
    };
  });
  assert.equal(look.background, 'rgb(5, 3, 11)');
  assert.equal(look.color, 'rgb(245, 241, 255)');
  assert.equal(look.violet, '#6f37ff');
  assert.equal(look.radius, '14px');
  assert.equal(look.topbar, 58);
  assert.deepEqual(look.button, [30, 30]);
  assert.equal(look.input, 46);
  assert.ok(look.bodyFont.startsWith('Manrope'), look.bodyFont);
  assert.ok(look.manrope, 'Manrope is not usable');
  assert.ok(
    look.loaded.some((f) => f.startsWith('Manrope')),
    `no Manrope face loaded: ${look.loaded.join(', ')}`,
  );
  await settle();
  await shot('signin');
});

test('a wrong password shows the credentials notice with its reason and marks the fields', async () => {
  await signIn('player', 'wrong password');
  const text = await noticeText();
  assert.match(text, /Неверный логин или пароль\. Причина: Invalid credentials/);
  assert.match(await page.locator('input[name="login"]').getAttribute('class'), /invalid-input/);
  assert.match(await page.locator('input[name="password"]').getAttribute('class'), /invalid-input/);
  await settle();
  await shot('signin-error');
});

test('registration', async () => {
  await page.locator('.auth-tab').nth(1).click();
  await page.locator('input[name="register-login"]').fill('newcomer');
  await page.locator('input[name="register-email"]').fill('newcomer@example.test');
  await page.locator('input[name="register-password"]').fill(PASSWORD);
  await page.locator('input[name="register-confirm"]').fill(PASSWORD);
  await page.locator('.auth-form .auth-submit-button').click();
  await page.locator('.global-notice.success').waitFor({ timeout: 10000 });
  assert.match(await noticeText(), /Регистрация прошла успешно/);
  assert.match(await page.locator('.auth-dialog-card').getAttribute('class'), /register-mode/);
  await settle();
  await shot('signin-register');
});

test('sign-in with a code demand: no notice, six digits only, then the main view', async () => {
  await page.locator('.global-notice').waitFor({ state: 'detached', timeout: 5000 });
  await signIn('guardian');
  const code = page.locator('.totp-reference-input');
  await code.waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.global-notice').count(), 0);
  const confirm = page.locator('.totp-reference-card .auth-submit-button');
  assert.equal(await confirm.isDisabled(), true);
  await code.pressSequentially('12ab 3-4');
  assert.equal(await code.inputValue(), '1234');
  assert.equal(await confirm.isDisabled(), true);
  await code.pressSequentially('56');
  assert.equal(await code.inputValue(), '123456');
  assert.equal(await confirm.isDisabled(), false);
  await settle();
  await shot('signin-code');
  await confirm.click();
  await page.locator('.home-reference-shell').waitFor({ timeout: 15000 });
  assert.match(await noticeText(), /Авторизация успешна/);
});

test('server cards show their counts, offline or no line; a click changes the side panel', async () => {
  const cards = page.locator('.server-card');
  await cards.first().waitFor();
  assert.equal(await cards.count(), 3);
  assert.match(await cards.nth(0).locator('.server-online').textContent(), /^12\/100 игроков в сети$/);
  assert.equal(await cards.nth(1).locator('.server-online').textContent(), 'Оффлайн');
  assert.equal(await cards.nth(2).locator('.server-online').count(), 0);
  assert.match(await cards.nth(2).evaluate((el) => el.style.backgroundImage), /0\.56\)\), url\("/);
  assert.match(await cards.nth(0).getAttribute('class'), /selected/);
  assert.equal(await page.locator('.focus-server-logo').textContent(), 'SURVIVAL');

  await cards.nth(1).click();
  assert.equal(await page.locator('.focus-server-logo').textContent(), 'CREATIVE');
  assert.match(await cards.nth(1).getAttribute('class'), /selected/);
  assert.deepEqual(await page.locator('.feature-lines li').allTextContents(), [
    'Creative server',
    'Quests and dungeons',
    'Friendly people',
    'Weekly events',
  ]);
  // Measured through a transform that may still be settling, the box can be a hair off.
  const play = await page.locator('.play-button').boundingBox();
  assert.equal(Math.round(play.height), 52);
  await cards.nth(0).click();
  await page.locator('.global-notice').waitFor({ state: 'detached', timeout: 5000 });
  await settle();
  await shot('main');
});

test('the news card and the title-bar buttons open the right addresses', async () => {
  const before = (await opened()).length;
  await page.locator('.news-card').click();
  await page.locator('.community-button.telegram').click();
  await page.locator('.community-button.discord').click();
  await page.locator('.help-button').click();
  await page.waitForFunction(
    async ([url, count]) => (await (await fetch(`${url}/__test/opened`)).json()).length >= count,
    [host.url, before + 4],
  );
  assert.deepEqual((await opened()).slice(before), [
    `${SITE}/news/2`,
    'https://t.me/tarnvel',
    'https://discord.gg/tarnvel',
    `${SITE}/help`,
  ]);
});

test('the profile page', async () => {
  await page.locator('.profile-chip').click();
  await page.locator('.profile-page').waitFor();
  assert.equal(await page.locator('.profile-identity h1').textContent(), 'guardian');
  assert.equal(await page.locator('.profile-identity p').textContent(), 'guardian@example.test');
  await settle();
  await shot('profile');
  await page.locator('.profile-page .back-button').click();
  await page.locator('.home-page').waitFor();
});

test('optional mods: saved ticks appear, a new tick survives leaving, a failed catalogue disables Save', async () => {
  const survival = (await invoke('fetch_assemblies', {})).value[0];
  assert.equal((await invoke('save_optional_mods', { profile: survival, selected: ['shaders'] })).ok, true);

  const openMods = async () => {
    await page.locator('.side-text-buttons .text-button').nth(1).click();
    await page.locator('.mods-page').waitFor();
  };
  const card = (title) => page.locator('.premium-mod-card', { hasText: title });
  await openMods();
  await card('Shaders').waitFor();
  assert.match(await card('Shaders').getAttribute('class'), /selected/);
  assert.doesNotMatch(await card('Minimap').getAttribute('class'), /selected/);
  await card('Minimap').click();
  await page.locator('.mods-save-button').click();
  await page.locator('.mods-save-message').waitFor();
  assert.equal(await page.locator('.mods-save-message').textContent(), 'Выбор модов сохранён.');
  await settle();
  await shot('mods');

  await page.locator('.mods-page .back-button').click();
  await openMods();
  await card('Minimap').waitFor();
  assert.match(await card('Minimap').getAttribute('class'), /selected/);
  assert.match(await card('Shaders').getAttribute('class'), /selected/);

  await page.locator('.mods-page .back-button').click();
  await network.setFault(PATHS.optionalMods, { kind: 'status', status: 500 });
  try {
    await openMods();
    await page.locator('.mods-placeholder.error').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('.mods-save-button').isDisabled(), true);
    assert.equal(await page.locator('.premium-mod-card').count(), 0);
    await settle();
    await shot('mods-error');
  } finally {
    await network.reset();
  }
  await page.locator('.mods-page .back-button').click();
});

test('settings: the debug tab appears on "p" but not while typing; every tab pictured', async () => {
  await openSettings();
  await settle();
  await shot('settings-system');
  // The switches' cards, brought into view should the panel ever scroll.
  await page.locator('.settings-options').scrollIntoViewIfNeeded();
  await shot('settings-system-lower');
  await page.locator('.settings-sections').evaluate((el) => el.scrollTo(0, 0));
  const debugTab = page.locator('.settings-tab', { hasText: 'Debug' });
  const tabs = page.locator('.settings-tab');
  assert.equal(await tabs.count(), 2);

  const folderField = page.locator('input[name="game-directory"]');
  const typedBefore = await folderField.inputValue();
  await folderField.press('End');
  await folderField.press('p');
  assert.equal(await tabs.count(), 2);
  assert.equal(await folderField.inputValue(), `${typedBefore}p`);
  await page.locator('.settings-head h1').click();
  await page.keyboard.press('Control+p');
  assert.equal(await tabs.count(), 2);
  await page.keyboard.press('p');
  assert.equal(await tabs.count(), 3);
  assert.match(await tabs.nth(2).getAttribute('class'), /active/);
  await settle();
  await shot('settings-debug');
  await page.keyboard.press('p');
  assert.equal(await tabs.count(), 2);
  assert.equal(await debugTab.count(), 0);

  await tabs.nth(1).click();
  await settle();
  await shot('settings-info');
  assert.match(await page.locator('.info-card').textContent(), /0\.4\.0/);
  await page.locator('.settings-cancel').click();
  await page.locator('.home-page').waitFor();
});

// Every card inside the System tab's box, nothing scrolled away, and the reset's note (when
// shown) whole inside its card.
const systemTabFit = () =>
  page.locator('.settings-sections').evaluate((sections) => {
    const box = sections.getBoundingClientRect();
    const why = document.querySelector('.reset-why')?.getBoundingClientRect();
    const card = document.querySelector('.reset-card').getBoundingClientRect();
    return {
      scrolls: sections.scrollHeight > sections.clientHeight,
      cut: [...sections.querySelectorAll('.settings-card, .option-card')]
        .filter((card) => {
          const edge = card.getBoundingClientRect();
          return edge.top < box.top - 0.5 || edge.bottom > box.bottom + 0.5;
        })
        .map((card) => card.className),
      noteInside: !why || (why.left >= card.left && why.right <= card.right && why.bottom <= card.bottom),
    };
  });

const gameRunning = (running) =>
  invoke('shell:emit_to', { label: 'main', event: 'minecraft://state', payload: running });

test('settings at the window\'s size: every card of the System tab shows whole in each language', async () => {
  for (const [code, label] of [
    ['ru', 'Русский'],
    ['uk', 'Українська'],
    ['en', 'English'],
  ]) {
    await openSettings();
    await page.locator('.language-button', { hasText: label }).click();
    await page.waitForFunction((want) => document.querySelector('.language-card .option-state')?.textContent === want, code.toUpperCase());
    await settle();
    const fit = await systemTabFit();
    await shot(`settings-system-${code}`);
    assert.deepEqual(fit, { scrolls: false, cut: [], noteInside: true }, `the System tab in ${code}`);
    // While the game runs the reset is off, and the note beside it says why.
    assert.equal((await gameRunning(true)).ok, true);
    await page.locator('.reset-why').waitFor();
    assert.equal(await page.locator('.reset-card .danger-button').isDisabled(), true);
    const running = await systemTabFit();
    await shot(`settings-system-${code}-game-running`);
    assert.deepEqual(running, { scrolls: false, cut: [], noteInside: true }, `the System tab in ${code}, game running`);
    assert.equal((await gameRunning(false)).ok, true);
    await page.locator('.reset-why').waitFor({ state: 'detached' });
    await page.locator('.settings-cancel').click();
    await page.locator('.home-page').waitFor();
  }
});

test('settings: language, memory, folder and the hide switch persist across a reload', async () => {
  const folder = join(host.home, 'games');
  await fetch(`${host.url}/__test/folder-dialog`, { method: 'POST', body: JSON.stringify({ answer: folder }) });
  await openSettings();
  await page.locator('.language-button', { hasText: 'English' }).click();
  // The whole view speaks the edited language before anything is saved.
  assert.equal(await page.locator('.settings-tab').first().textContent(), 'System');
  const slider = page.locator('.memory-slider');
  await slider.focus();
  await page.keyboard.press('Home');
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await slider.inputValue(), '2048');
  await page.locator('.link-button').first().click();
  await page.waitForFunction((want) => document.querySelector('input[name="game-directory"]').value === want, folder);
  await page.locator('.option-card', { hasText: 'Hide' }).first().click();
  await page.locator('.settings-save').click();
  await page.locator('.home-page').waitFor();
  await page.waitForFunction(() => document.querySelector('.play-button')?.textContent?.includes('Start game'));

  // Save shows the main page at once, without waiting for the file to be written.
  const settingsFile = join(host.home, '.tarnvel_launcher', 'settings.json');
  const readStored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, 'utf8')) : null);
  for (let tries = 0; tries < 100 && readStored()?.language !== 'en'; tries++) await page.waitForTimeout(100);
  const stored = readStored();
  assert.equal(stored.language, 'en');
  assert.equal(stored.ramMb, 2048);
  assert.equal(stored.autoRam, false);
  assert.equal(stored.gameDirectory, folder);
  assert.equal(stored.hideLauncherOnGameStart, false);

  await page.reload();
  await page.locator('.home-page').waitFor({ timeout: 20000 });
  await openSettings();
  assert.equal(await page.locator('.language-button.active').textContent(), 'English');
  assert.equal(await page.locator('.memory-slider').inputValue(), '2048');
  assert.equal(await page.locator('input[name="game-directory"]').inputValue(), folder);
  assert.doesNotMatch(await page.locator('.option-card', { hasText: 'Hide' }).first().getAttribute('class'), /active/);
  await page.locator('.settings-cancel').click();
  await page.locator('.global-notice').waitFor({ state: 'detached', timeout: 5000 }).catch(() => undefined);
  await settle();
  await shot('main-en');
});

test('reset asks first, then removes the server\'s folders on disk', async () => {
  const base = join(host.home, 'games');
  const dataDir = join(base, 'game_data', 'assembly', 'Survival');
  const gameDir = join(base, 'game', 'assembly', 'Survival');
  mkdirSync(join(dataDir, 'versions'), { recursive: true });
  mkdirSync(join(gameDir, 'saves', 'world'), { recursive: true });

  await openSettings();
  await page.locator('.reset-card .danger-button').click();
  const dialog = page.locator('.confirm-card');
  await dialog.waitFor();
  const text = await dialog.textContent();
  assert.ok(text.includes('(survival)'), text);
  assert.ok(text.includes(dataDir) && text.includes(gameDir), text);
  assert.ok(existsSync(gameDir));
  await settle();
  await shot('settings-reset');
  await dialog.locator('.danger-button').click();
  await page.locator('.global-notice.success').waitFor({ timeout: 10000 });
  assert.ok(!existsSync(dataDir) && !existsSync(gameDir));
  await page.locator('.settings-cancel').click();
});

test('Ukrainian texts', async () => {
  await openSettings();
  await page.locator('.language-button', { hasText: 'Українська' }).click();
  await page.locator('.settings-save').click();
  await page.waitForFunction(() => document.querySelector('.play-button')?.textContent?.includes('Почати гру'));
  await page.locator('.global-notice').waitFor({ state: 'detached', timeout: 5000 }).catch(() => undefined);
  await settle();
  await shot('main-uk');
  await openSettings();
  await page.locator('.language-button', { hasText: 'Русский' }).click();
  await page.locator('.settings-save').click();
  await page.waitForFunction(() => document.querySelector('.play-button')?.textContent?.includes('Начать играть'));
});

test('sign-out returns to empty forms', async () => {
  await page.locator('.logout-chip').click();
  await page.locator('.auth-dialog-card').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('input[name="login"]').inputValue(), '');
  assert.equal(await page.locator('input[name="password"]').inputValue(), '');
  await page.locator('.auth-tab').nth(1).click();
  assert.equal(await page.locator('input[name="register-login"]').inputValue(), '');
});

// Holds the answer of install_assembly until the returned function is called; it then
// fails, so the launch ends without starting anything.
async function holdInstallAnswer() {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}');
    if (call.cmd !== 'install_assembly') return route.continue();
    await held;
    return route.fulfill({ json: { ok: false, error: 'install held by the test' } });
  });
  return release;
}

test('the Play button is disabled while launching', async () => {
  await signIn('player');
  await page.locator('.home-page').waitFor({ timeout: 15000 });
  // Hold the install's answer, so the launch stays under way while we look.
  const release = await holdInstallAnswer();
  await page.locator('.play-button').click();
  await page.waitForFunction(() => document.querySelector('.play-button')?.disabled === true);
  const play = page.locator('.play-button');
  assert.equal(await play.textContent(), 'Запускаем...');
  assert.equal(await play.evaluate((el) => getComputedStyle(el).opacity), '0.36');
  await page.locator('.launcher-progress-card').waitFor();
  await settle();
  await shot('main-launching');

  release();
  await page.waitForFunction(() => document.querySelector('.play-button')?.disabled === false);
  await page.unroute('**/invoke');
  assert.ok(!consoleLines.some((line) => line.startsWith('pageerror')), consoleLines.join('\n'));
});

// The card as laid out and as drawn once its entrance has ended, border included.
async function restingWidth(selector) {
  const card = page.locator(selector);
  await card.waitFor({ timeout: 10000 });
  return card.evaluate(async (element) => {
    await Promise.all(element.getAnimations().map((animation) => animation.finished.catch(() => undefined)));
    return { drawn: element.getBoundingClientRect().width, laidOut: element.offsetWidth };
  });
}

test('the progress card and the notice keep their widths, borders included', async () => {
  const sizes = [
    { width: 1080, height: 680, card: 620, notice: 560 },
    { width: 480, height: 680 },
  ];
  const release = await holdInstallAnswer();
  try {
    await page.locator('.play-button').click();
    for (const [selector, limit, key] of [
      ['.launcher-progress-card', 620, 'card'],
      ['.global-notice', 560, 'notice'],
    ]) {
      if (key === 'notice') release();
      for (const size of sizes) {
        await page.setViewportSize({ width: size.width, height: size.height });
        const width = await restingWidth(selector);
        const most = Math.min(limit, size.width - 24);
        assert.ok(width.drawn <= most && width.laidOut <= most, `${selector} at ${size.width}: ${JSON.stringify(width)}`);
        if (size[key]) assert.deepEqual(width, { drawn: size[key], laidOut: size[key] }, selector);
        if (size.width < 1080) await shot(`toast-${key}-narrow`);
      }
    }
  } finally {
    release();
    await page.setViewportSize({ width: 1080, height: 680 });
    await page.unroute('**/invoke');
  }
  await page.waitForFunction(() => document.querySelector('.play-button')?.disabled === false);
});
