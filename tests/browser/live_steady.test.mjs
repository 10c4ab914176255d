// The live page holds still and answers the keyboard: clicks that change what the phone's caption
// says move neither the phone nor any panel, Enter in every box runs its step, and a refused step
// is told on the page without an error in the browser's console.
import assert from 'node:assert/strict';
import {writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, requireBrowser, removeDir, runTool, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-steady-');
let browser, server, page;
const consoleErrors = [];
before(async () => {
  // A first-time app is asked about: its alert is one of the things that come and go.
  const seed = path.join(device, 'seed.scn');
  writeFileSync(seed, 'settings noIcon=true checkApp=true\n');
  assert.equal(runTool('orvessa-sim', ['--device', device, '-q', 'run', seed]).status, 0);
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  page = await browser.newPage();
  page.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => consoleErrors.push(error.message));
  await page.setViewport({width: 1280, height: 900});
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
});
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

// Does something on the page and waits for the reply it shows, then (when the step ran) for the
// state the server pushes after it. Returns the reply as shown.
async function act(action, {ran = true} = {}) {
  const seen = Number(await page.$eval('body', (body) => body.dataset.version));
  const replied = page.evaluate(() => new Promise((resolve) => {
    const reply = document.getElementById('reply');
    new MutationObserver((changes, observer) => {
      observer.disconnect();
      resolve({result: reply.className, text: reply.textContent});
    }).observe(reply, {childList: true, characterData: true, subtree: true});
    // A bound, so that a page that never answers fails here, naming the box, not at the driver's own.
    setTimeout(() => resolve({result: 'none', text: '(no reply)'}), 10000);
  }));
  await action();
  const reply = await replied;
  if (ran) await page.waitForFunction((seen) => Number(document.body.dataset.version) > seen, {timeout: 5000}, seen);
  return reply;
}
const lastStep = () => page.$eval('#steps li:last-child', (item) => item.textContent);

// Where the phone and each panel stand, to the pixel.
const boxes = () => page.evaluate(() => Object.fromEntries(
    [['phone', document.querySelector('#phone-host .phone-body')],
     ...[...document.querySelectorAll('.panels > fieldset')].map((panel) => [panel.id, panel])]
        .map(([name, element]) => {
          const box = element.getBoundingClientRect();
          return [name, [box.x, box.y, box.width, box.height].map(Math.round).join(' ')];
        })));

test('clicks that change the phone move neither the phone nor a panel', async () => {
  const before = await boxes();
  assert.equal(Object.keys(before).length, 7, JSON.stringify(before));
  // Each changes a part of the caption, a button's label or a panel's list.
  for (const selector of ['#switch-tap', '#ringer', '#playback', '[data-verb="lockscreen bulletin"]', '[data-verb="app"]',
                          '#phone-host .alert-button[data-index="1"]', '[data-line="switch alternate"]',
                          '#phone-host .picker-choice[data-step="alert countdown 2h"]', '#countdown-start',
                          '[data-line="advance 90m"]', '#switch-tap', '#ringer', '#playback', '[data-line="centre open"]']) {
    // The first app asks whether to silence it: the alert's button answers.
    if (selector === '[data-verb="app"]') await page.$eval('#app-id', (box) => { box.value = 'com.example.game'; });
    await act(() => page.click(selector));
    assert.deepEqual(await boxes(), before, `after ${selector}`);
  }
  assert.match(await page.$eval('#phone-host .caption', (caption) => caption.textContent), /quiet mode/);
});

test('Enter in every box runs its step', async () => {
  // The box, what is typed into it, and the step Enter runs.
  const cases = [
    ['#app-id', 'com.example.mail', 'lockscreen bulletin com.example.mail'],
    ['#advance-by', '2m', 'advance 2m'],
    ['#position', '1', 'pane set positionType 1'],
    ['#silence-id', 'com.example.news', 'pane set Silenced:com.example.news true'],
    ['#free-step', 'switch alternate', 'switch alternate'],
    ['#countdown', '45m', 'alert countdown 45m'],  // the picker of the alert the step above showed
  ];
  for (const [box, typed, line] of cases) {
    await page.$eval(box, (input) => { input.value = ''; });
    await page.type(box, typed);
    const reply = await act(() => page.keyboard.press('Enter'));
    assert.equal(reply.text, `\u2713 ${line}`, box);
    assert.equal(await lastStep(), line, box);
  }
});

test('a refused step is told on the page, and the console stays clean', async () => {
  const cases = [
    // A line the server cannot read: it runs nothing.
    ['frobnicate', /^refused: .*unknown step 'frobnicate'/, false],
    // A step that could not run: listed, as an error.
    ['alert press 7', /^refused: ./, true],
  ];
  await act(() => page.click('[data-line="home"]'));
  for (const [line, shown, listed] of cases) {
    await page.$eval('#free-step', (input, line) => { input.value = line; }, line);
    const reply = await act(() => page.click('#run-free'), {ran: listed});
    assert.equal(reply.result, 'refused');
    assert.match(reply.text, shown);
    assert.equal(await page.$eval('#reply', (reply) => getComputedStyle(reply).color), 'rgb(207, 34, 46)', 'told in red');
  }
  assert.deepEqual(consoleErrors, []);
});
