// The tour typed into the live page, step by step: every expectation holds there too, the phone
// it ends with is the one the storyboard's last picture shows, and a screenshot of the page is
// left in the build folder for a reviewer.
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, requireBrowser, outputDir, readPhoneSource, removeDir, runTool, sourceDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-tour-');
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

test('the tour through the live page ends where the storyboard ends', async () => {
  mkdirSync(outputDir, {recursive: true});
  const tour = path.join(sourceDir, 'scenarios/tour.scn');
  const lines = readFileSync(tour, 'utf8').split('\n').filter((line) => line.trim() && !line.startsWith('#'));
  const start = lines.indexOf('start');
  // The device as the tour sets it up before its start; the server starts the home screen.
  const seed = path.join(device, 'seed.scn');
  writeFileSync(seed, lines.slice(0, start).join('\n') + '\n');
  assert.equal(runTool('orvessa-sim', ['--device', device, '-q', 'run', seed]).status, 0);
  const storyboard = path.join(device, 'tour.html');
  assert.equal(runTool('orvessa-sim', ['-q', 'run', tour, '--html', storyboard]).status, 0);

  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 860});
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelector('#phone-host .phone'));

  // Each line typed into the step field and entered, as a person would; the page shows the reply.
  for (const line of lines.slice(start + 1)) {
    const answer = await page.evaluate((line) => new Promise((resolve) => {
      const reply = document.getElementById('reply');
      new MutationObserver((changes, observer) => {
        observer.disconnect();
        resolve({result: reply.className, text: reply.textContent});
      }).observe(reply, {childList: true});
      const input = document.getElementById('free-step');
      input.value = line;
      input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
    }), line);
    assert.equal(answer.result, 'passed', `${line}: ${answer.text}`);
  }
  await page.waitForFunction((count) => document.querySelectorAll('#steps li').length === count, {timeout: 5000},
                             lines.length - start);

  const live = await page.evaluate((source) => eval(source)(document.getElementById('phone-host')), readPhoneSource);
  // While the page is still the one in front: a page behind another draws no frames, and its
  // screenshot would wait for one.
  await page.screenshot({path: path.join(outputDir, 'live-after-tour.png')});
  const other = await browser.newPage();
  await other.goto(pathToFileURL(storyboard).href);
  const ending = await other.evaluate((source) => {
    const frames = document.querySelectorAll('article.frame');
    return eval(source)(frames[frames.length - 1]);
  }, readPhoneSource);
  assert.deepEqual(live, ending);
  assert.equal(live.shownClock, '7:13');  // the next morning, after the tour's night
  assert.equal(live.icon, 'Orvessa hidden');
});
