// The live page in a real browser: its controls drive the phone, the phone's own buttons answer
// the alert, the settings panel writes the file, a change from another process arrives without a
// reload, and the steps it ran (a failed expectation as a comment) replay as a scenario.
import assert from 'node:assert/strict';
import {readFileSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';

import {launchBrowser, requireBrowser, readPhoneSource, removeDir, runTool, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-');
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

test('the page drives the phone and follows it', async () => {
  // The phone as a tester would set it up: quiet mode on, the chat app silenced.
  const seed = path.join(device, 'seed.scn');
  writeFileSync(seed, 'settings isOrvessaActive=true noIcon=true iconNoti=true hideLS=true checkApp=true ' +
                      'Silenced:com.example.chat=true\n');
  assert.equal(runTool('orvessa-sim', ['--device', device, '-q', 'run', seed]).status, 0);
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  const failures = [];
  page.on('pageerror', (error) => failures.push(error.message));
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.version && document.querySelector('#phone-host .phone'));

  const phone = () => page.evaluate((source) => eval(source)(document.getElementById('phone-host')), readPhoneSource);
  // Does something on the page, then waits until the state it pushes shows the step's effect.
  const step = async (act) => {
    const seen = Number(await page.$eval('body', (body) => body.dataset.version));
    await act();
    await page.waitForFunction((seen) => Number(document.body.dataset.version) > seen, {timeout: 5000}, seen);
    return phone();
  };
  const click = (selector) => step(() => page.click(selector));
  const fromApp = async (app, verb) => {
    await page.$eval('#app-id', (input, app) => { input.value = app; }, app);
    return click(`[data-verb="${verb}"]`);
  };
  const checked = (key) => page.$eval(`#settings-flags input[data-key="${key}"]`, (box) => box.checked);

  let shown = await phone();
  assert.equal(shown.iconDrawn, 'Orvessa right');
  assert.equal(await checked('isOrvessaActive'), true);

  shown = await fromApp('com.example.chat', 'lockscreen bulletin');
  assert.deepEqual(shown.lockScreen, [], 'held back: not on the lock screen');
  assert.equal(shown.iconDrawn, 'Noti right');
  shown = await fromApp('com.example.mail', 'lockscreen bulletin');
  assert.deepEqual(shown.lockScreen, ['com.example.mail']);
  shown = await fromApp('com.example.mail', 'banner');
  assert.equal(shown.banner, 'com.example.mail');

  shown = await click('[data-line="centre open"]');
  assert.deepEqual(shown.centre, []);
  assert.equal(shown.iconDrawn, 'Orvessa right', 'opening the centre clears the marks');

  // A first-time app asks; the phone's own button answers.
  shown = await fromApp('com.example.game', 'app');
  assert.equal(shown.frontApp, 'com.example.game');
  assert.equal(shown.centre, null, 'an app in front closes the centre');
  assert.deepEqual(shown.alert && shown.alert.buttons, ['No', 'Yes']);
  shown = await click('#phone-host .alert-button[data-index="1"]');
  assert.equal(shown.alert, null);
  assert.ok(await page.$$eval('#silenced label', (labels) => labels.some((label) => label.textContent.startsWith('com.example.game'))),
            'the settings panel lists the app the answer silenced');

  shown = await click('#phone-host .ringer-switch');
  assert.equal(shown.ringer, 'muted');
  shown = await click('#playback');
  assert.equal(shown.playback, 'playing');
  await click('[data-line="home"]');
  await click('[data-line="toggle"]');
  await click('[data-line="call"]');

  // The switch held: the count-down picker, set on the phone, started with its button.
  shown = await click('[data-line="switch alternate"]');
  assert.deepEqual(shown.alert.buttons, ['Cancel', 'Start']);
  shown = await click('#phone-host .picker-choice[data-step="alert countdown 1h30m"]');
  assert.equal(shown.alert.countDown, 5400);
  shown = await step(() => page.evaluate(() =>
      [...document.querySelectorAll('#phone-host .alert-button')].find((button) => button.textContent === 'Start').click()));
  assert.equal(shown.alert, null);
  assert.equal(shown.countdownEnds, '11:11');
  shown = await click('[data-line="advance 90m"]');
  assert.equal(shown.shownClock, '11:11');
  assert.equal(shown.quiet, 'off');
  assert.equal(await checked('isOrvessaActive'), false);

  // The settings panel writes the file as the settings pane does.
  shown = await click('#settings-flags input[data-key="isOrvessaActive"]');
  assert.equal(shown.quiet, 'on');
  assert.equal(runTool('orvessa-prefs', ['--device', device, 'get', 'isOrvessaActive']).stdout.trim(), 'true');

  // Other processes change the phone; the page shows it without a reload.
  await page.evaluate(() => { window.notReloaded = true; });
  const before = Number(await page.$eval('body', (body) => body.dataset.version));
  assert.equal(runTool('orvessa-prefs', ['--device', device, 'set', 'hideLS', 'false']).status, 0);
  await page.waitForFunction(() => !document.querySelector('#settings-flags input[data-key="hideLS"]').checked, {timeout: 5000});
  assert.equal(runTool('orvessa-switch', ['--device', device, 'off']).status, 0);
  await page.waitForFunction(() => document.querySelector('#phone-host .phone').dataset.quiet === 'off', {timeout: 5000});
  assert.ok(await page.evaluate(() => window.notReloaded));
  assert.ok(Number(await page.$eval('body', (body) => body.dataset.version)) > before);

  // The steps it ran, listed and saved as a scenario that runs.
  const listed = await page.$$eval('#steps li', (items) => items.map((item) => item.textContent));
  for (const line of ['start', 'lockscreen bulletin com.example.chat', 'alert press 1', 'alert countdown 1h30m',
                      'pane set isOrvessaActive true', 'settings set hideLS false', 'settings set isOrvessaActive false',
                      'pane post'])
    assert.ok(listed.includes(line), `${line} in ${listed.join(' | ')}`);
  // A failed expectation is saved as a comment with what was seen: the save still replays green.
  await page.$eval('#free-step', (input) => { input.value = 'expect launches 99'; });
  await page.click('#run-free');
  await page.waitForFunction(() => document.getElementById('reply').className === 'failed');
  // Saved as the browser saves it: the download the link makes.
  const downloads = tempDir('orvessa-live-saved-');
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
  const done = new Promise((resolve) => cdp.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'inProgress') resolve(event.state);
  }));
  await page.click('#save');
  assert.equal(await done, 'completed');
  const saved = readFileSync(path.join(downloads, 'live.scn'), 'utf8');
  assert.match(saved, /^# failed, saw \d+: expect launches 99$/m);
  assert.match(saved, /^settings isOrvessaActive=true noIcon=true iconNoti=true hideLS=true checkApp=true Silenced:com\.example\.chat=true$/m);
  assert.match(saved, /^start\nlockscreen bulletin com\.example\.chat\n/m);
  // What the other processes did, as the steps that do the same.
  assert.match(saved, /^settings set hideLS false\npane post\n/m);
  assert.match(saved, /^settings set isOrvessaActive false\npane post\n/m);
  const replay = path.join(device, 'saved.scn');
  writeFileSync(replay, saved + 'expect file listItem:com.example.chat absent\nexpect screen lockscreen has com.example.mail\n');
  const replayed = runTool('orvessa-sim', ['-q', 'run', replay]);
  assert.equal(replayed.status, 0, replayed.stdout + replayed.stderr);
  assert.deepEqual(failures, []);
});
