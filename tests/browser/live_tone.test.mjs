// The live page plays a short tone for a step in which the phone sounded, only once the user has
// switched the tone on, and only for that step.
import assert from 'node:assert/strict';
import {after, test} from 'node:test';

import {launchBrowser, requireBrowser, removeDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-tone-');
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

test('a tone for each step the phone sounded in, only when switched on', async () => {
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  // Count the tones instead of playing them: headless Chromium has no speakers to listen to.
  await page.evaluateOnNewDocument(() => {
    window.tones = 0;
    window.AudioContext = class {
      constructor() { this.currentTime = 0; this.destination = {}; }
      createOscillator() {
        return {frequency: {}, connect: (next) => next, start: () => { window.tones += 1; }, stop: () => {}};
      }
      createGain() { return {gain: {}, connect: (next) => next}; }
    };
  });
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  // A step, its answer, and the page drawn anew from the state after it.
  const step = async (selector, reply) => {
    const before = await page.evaluate(() => document.body.dataset.version);
    const answered = page.waitForFunction((text) => document.getElementById('reply').textContent === text, {}, reply);
    await page.click(selector);
    await answered;
    await page.waitForFunction((old) => document.body.dataset.version !== old, {}, before);
  };
  const tones = () => page.evaluate(() => window.tones);

  const run = async (line) => {
    await page.$eval('#free-step', (box, text) => { box.value = text; }, line);
    await step('#run-free', '\u2713 ' + line);
  };
  // Quiet mode holds the chat app's bulletins back from the lock screen but still plays their sound.
  for (const line of ['pane set hideLS true', 'pane set playSound true', 'pane set Silenced:com.example.chat true',
                      'pane set isOrvessaActive true'])
    await run(line);
  // No tone while the box is off.
  await page.$eval('#app-id', (box) => { box.value = 'com.example.chat'; });
  await step('#lockscreen-bulletin', '\u2713 lockscreen bulletin com.example.chat');
  assert.equal(await page.$eval('.phone', (phone) => phone.dataset.sound), 'yes');
  assert.equal(await tones(), 0);

  await page.click('#tone');
  await step('#lockscreen-bulletin', '\u2713 lockscreen bulletin com.example.chat');
  assert.equal(await tones(), 1);

  // A step without a sound plays nothing.
  await step('[data-line="advance 1m"]', '\u2713 advance 1m');
  assert.equal(await page.$eval('.phone', (phone) => phone.dataset.sound), 'no');
  assert.equal(await tones(), 1);
});
