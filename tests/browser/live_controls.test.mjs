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

test('the settings panel takes quiet hours and callers in words, checked as the tools check them', async () => {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  const failures = [];
  page.on('pageerror', (error) => failures.push(error.message));
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  const get = (key) => runTool('orvessa-prefs', ['--device', device, 'get', key]).stdout.trim();
  // Waits for the reply that names `text` (a step run, or a refusal quoting the value) and returns it.
  const replyNaming = async (text) => {
    await page.waitForFunction((text) => document.getElementById('reply').textContent.includes(text), {timeout: 5000}, text);
    return page.$eval('#reply', (reply) => reply.textContent);
  };
  const setBox = async (box, text) => {
    await page.$eval(box, (input, text) => { input.value = text; }, text);
    await page.click(`${box}-set`);
    return replyNaming(text);
  };

  // Grouped as a pane is, in words, with each key beside its option; the tweak's own keys apart.
  const groups = await page.$$eval('#settings-flags .settings-group h3', (titles) => titles.map((title) => title.textContent));
  assert.deepEqual(groups, ['Quiet mode', 'What is held back, and where', 'Calls', 'Callers', 'In-app and playback',
                            'The icon', 'Quiet hours', 'Named modes']);
  assert.equal(await page.$('#settings-flags input[data-key="inCallDetectEnabled"]'), null, 'state is not an option');
  assert.match(await page.$eval('#settings-flags input[data-key="quietHours"]', (box) => box.parentElement.textContent),
               /^Quiet hours are on quietHours$/);

  await page.click('#settings-flags input[data-key="quietHours"]');
  assert.equal(await replyNaming('quietHours true'), '\u2713 pane set quietHours true');
  assert.equal(await setBox('#value-quietHoursStart', '22:00'), '\u2713 pane set quietHoursStart 22:00');
  assert.equal(await setBox('#value-quietHoursEnd', '7:00'), '\u2713 pane set quietHoursEnd 7:00');
  assert.equal(await setBox('#value-quietHoursDays', 'weekdays'), '\u2713 pane set quietHoursDays weekdays');
  assert.deepEqual([get('quietHours'), get('quietHoursStart'), get('quietHoursEnd'), get('quietHoursDays')],
                   ['true', '1320', '420', '62']);
  // The boxes show the file's numbers in words again.
  await page.waitForFunction(() => document.getElementById('value-quietHoursDays').value === 'weekdays', {timeout: 5000});
  assert.equal(await page.$eval('#value-quietHoursStart', (box) => box.value), '22:00');

  // A value the vocabulary refuses is refused here too, with an example, and the file keeps its own.
  assert.match(await setBox('#value-quietHoursStart', '25:00'), /^refused: .*HH:MM \(22:00\)/);
  assert.match(await setBox('#value-quietHoursDays', 'weekdys'), /did you mean 'weekdays'\?/);
  assert.deepEqual([get('quietHoursStart'), get('quietHoursDays')], ['1320', '62']);

  // Callers who always ring, added and removed; repeated calls is a switch of its own.
  await page.$eval('#allow-id', (input) => { input.value = '+15550100'; });
  await page.click('#allow-add');
  await replyNaming('Allowed:+15550100');
  await page.waitForFunction(() => document.querySelector('#allowed label')?.textContent === '+15550100', {timeout: 5000});
  assert.equal(get('Allowed:+15550100'), 'true');
  await page.click('#allowed button');
  await page.waitForFunction(() => !document.querySelector('#allowed li'), {timeout: 5000});
  await page.click('#settings-flags input[data-key="repeatedCalls"]');
  await replyNaming('repeatedCalls true');
  assert.equal(get('repeatedCalls'), 'true');

  // A mode's key as NAME/KEY, typed by the key it sets; a misspelt one is refused naming the right one.
  const setMode = async (key, value) => {
    await page.$eval('#mode-key', (input, key) => { input.value = key; }, key);
    await page.$eval('#mode-value', (input, value) => { input.value = value; }, value);
    await page.click('#mode-set');
    return replyNaming(key.slice(key.indexOf('/') + 1));
  };
  assert.equal(await setMode('Sleep/quietHoursStart', '23:00'), '\u2713 pane set mode:Sleep/quietHoursStart 23:00');
  assert.equal(get('mode:Sleep/quietHoursStart'), '1380');
  assert.match(await setMode('Sleep/hideLs', 'true'), /did you mean 'mode:Sleep\/hideLS'\?/);
  await page.waitForFunction(() => document.querySelector('#modes li span')?.textContent === 'Sleep/quietHoursStart = 1380',
                             {timeout: 5000});
  assert.match(await setBox('#value-activeMode', 'Slep'), /^refused: .*no mode named 'Slep' \(did you mean 'Sleep'\?\)/);
  await page.$eval('#value-activeMode', (input) => { input.value = 'Sleep'; });
  await page.click('#value-activeMode-set');
  assert.equal(await replyNaming('\u2713 pane set activeMode Sleep'), '\u2713 pane set activeMode Sleep');
  await page.click('#modes button');
  await page.waitForFunction(() => !document.querySelector('#modes li'), {timeout: 5000});
  runTool('orvessa-prefs', ['--device', device, 'remove', 'activeMode']);

  // The clock panel sets the running phone's date and zone, and quiet hours follow at once. Off by
  // hand at Tuesday noon; 23:30 is past the 22:00 start; 23:30 in UTC is 07:30 in Shanghai, past the end.
  const clockNow = () => page.evaluate((source) => eval(source)(document.getElementById('phone-host')).shownClock,
                                       readPhoneSource);
  const setClock = async (box, text) => {
    const before = await clockNow();
    const reply = await setBox(box, text);
    await page.waitForFunction((before) => document.querySelector('#phone-host .phone').dataset.clock !== before,
                               {timeout: 5000}, before);
    return reply;
  };
  assert.equal(await setClock('#date', '2027-01-05T12:00'), '\u2713 device date 2027-01-05T12:00');
  await page.$eval('#free-step', (input) => { input.value = 'pane set isOrvessaActive false'; });
  await page.click('#run-free');
  await replyNaming('isOrvessaActive false');
  assert.equal(get('isOrvessaActive'), 'false');
  assert.equal(await setClock('#date', '2027-01-05T23:30'), '\u2713 device date 2027-01-05T23:30');
  assert.equal(await clockNow(), '23:30');
  assert.equal(get('isOrvessaActive'), 'true');
  assert.equal(await setClock('#zone', 'Asia/Shanghai'), '\u2713 device timezone Asia/Shanghai');
  assert.equal(await clockNow(), '7:30');
  assert.equal(get('isOrvessaActive'), 'false');
  assert.deepEqual(failures, []);
  await page.close();
});
