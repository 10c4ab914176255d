// The storyboard and the live page at a phone's width, run from a folder with a long name (a clone in
// a hash-named folder, or deep in someone's home): each step's phone stands above its text, which
// is never narrower than the phone, and every path, heading, step, key and long identifier wraps,
// so nothing makes the page scroll sideways or sticks out of its box. At full width the storyboard's
// text stands beside the phone.
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, requireBrowser, removeDir, runTool, sideways, sourceDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const scratch = tempDir('orvessa-narrow-');
// Over 100 characters, with a space and a run of 96 with no place to break.
const folder = path.join(scratch, `a clone kept under a long name ${'f3a9c0d2e1b4'.repeat(8)}`);
mkdirSync(folder);
const longApp = `com.example.${'anappwhoseidentifierhasnoplacetobreak'.repeat(3)}`;
const otherApp = `com.example.${'anothergamewithaverylongidentifier'.repeat(3)}`;
const settingsLine = `settings isOrvessaActive=true hideLS=true noIcon=true iconNoti=true checkApp=true Silenced:${longApp}=true`;
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(scratch);
});

test('the storyboard: at 390 px the text goes below the phone and everything wraps, at 1280 px beside it', async () => {
  const tour = path.join(folder, 'tour.scn');
  copyFileSync(path.join(sourceDir, 'scenarios/tour.scn'), tour);
  // A chapter heading, steps, keys, the file's changes, a failure and the summary's link to it, all
  // holding the long identifiers; and a file that did not run, listed with its bad line.
  const long = path.join(folder, 'long words.scn');
  writeFileSync(long, `say Identifiers with no place to break: ${longApp}
${settingsLine}
start
lockscreen bulletin ${longApp}
expect recorded "lockscreen.held-back ${longApp}"
expect file listItem:${longApp} true
unlock
app ${otherApp}
expect alert title Orvessa
alert press Yes
expect snapshot silencedApps has ${otherApp}
# Fails on purpose: its expected and actual values are drawn too.
expect file Silenced:${longApp} ${longApp}
`);
  const bad = path.join(folder, `a bad line ${'0123456789'.repeat(6)}.scn`);
  writeFileSync(bad, `mesage ${longApp}\n`);
  const html = path.join(folder, 'storyboard.html');
  const run = runTool('orvessa-sim', ['-q', 'run', tour, long, bad, '--html', html]);
  assert.equal(run.status, 2, run.stdout + run.stderr);

  browser = await launchBrowser();
  const page = await browser.newPage();
  const measure = async (width) => {
    await page.setViewport({width, height: 844});
    await page.goto(pathToFileURL(html).href);
    return {
      ...await sideways(page),
      ...await page.evaluate(() => ({
        summary: {...document.querySelector('.summary').dataset},
        frames: [...document.querySelectorAll('article.frame')].filter((frame) => frame.querySelector('.phone')).map((frame) => {
          const phone = frame.querySelector('.phone-body').getBoundingClientRect();
          const text = frame.querySelector('.details').getBoundingClientRect();
          return {where: frame.dataset.where, phone: Math.round(phone.width), text: Math.round(text.width),
                  below: text.top >= phone.bottom};
        }),
      })),
    };
  };

  const narrow = await measure(390);
  // The long names are all on the page: the headings' paths, the failure, the bad line.
  assert.deepEqual([narrow.summary.failures, narrow.summary.errorFiles], ['1', '1']);
  assert.equal(narrow.page, 0, 'no sideways scrolling');
  assert.deepEqual(narrow.boxes, [], 'nothing sticks out of its box');
  assert.ok(narrow.frames.length > 10);
  for (const frame of narrow.frames) {
    assert.ok(frame.text >= frame.phone, `${frame.where}: text ${frame.text} px beside a phone of ${frame.phone} px`);
    assert.ok(frame.below, `${frame.where}: the text below the phone`);
  }
  const wide = await measure(1280);
  assert.deepEqual([wide.page, wide.boxes], [0, []]);
  for (const frame of wide.frames) assert.ok(!frame.below && frame.text >= 200, `${frame.where}: ${JSON.stringify(frame)}`);
});

test('the live page: a device in a long-named folder, long keys and steps wrap at 390 px and at 1280 px', async () => {
  const device = path.join(folder, 'phone');
  const seed = path.join(folder, 'seed.scn');
  writeFileSync(seed, `${settingsLine}\n`);
  const seeded = runTool('orvessa-sim', ['--device', device, '-q', 'run', seed]);
  assert.equal(seeded.status, 0, seeded.stdout + seeded.stderr);
  server = await startServer(device);
  browser ??= await launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({width: 390, height: 844});
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  // A step with a long word, in the list of steps, the reply and the last step's details.
  await page.$eval('#free-step', (box, line) => { box.value = line; }, `lockscreen bulletin ${longApp}`);
  await page.click('#run-free');
  await page.waitForFunction(() => document.getElementById('reply').textContent);
  const shown = await page.evaluate(() => ({reply: document.getElementById('reply').textContent,
                                            step: document.querySelector('#steps li:last-child')?.textContent,
                                            device: document.getElementById('device').textContent,
                                            silenced: document.getElementById('silenced').textContent}));
  assert.ok(shown.reply.startsWith('\u2713') && shown.step.endsWith(longApp) && shown.device.includes(device) &&
            shown.silenced.includes(longApp), JSON.stringify(shown));

  assert.deepEqual(await sideways(page), {page: 0, boxes: []}, 'at 390 px');
  await page.setViewport({width: 1280, height: 844});
  assert.deepEqual(await sideways(page), {page: 0, boxes: []}, 'at 1280 px');
});
