// The storyboard at a phone's width: each step's phone stands above its text, which is never
// narrower than the phone, and nothing makes the page scroll sideways. At full width the text
// stands beside the phone.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, requireBrowser, removeDir, runTool, sourceDir, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const scratch = tempDir('orvessa-narrow-');
let browser;
after(async () => {
  await browser?.close();
  removeDir(scratch);
});

test('at 390 px the text goes below the phone, at 1280 px beside it', async () => {
  const html = path.join(scratch, 'tour.html');
  assert.equal(runTool('orvessa-sim', ['-q', 'run', path.join(sourceDir, 'scenarios/tour.scn'), '--html', html]).status, 0);
  browser = await launchBrowser();
  const page = await browser.newPage();
  const measure = async (width) => {
    await page.setViewport({width, height: 844});
    await page.goto(pathToFileURL(html).href);
    return page.evaluate(() => ({
      sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      frames: [...document.querySelectorAll('article.frame')].filter((frame) => frame.querySelector('.phone')).map((frame) => {
        const phone = frame.querySelector('.phone-body').getBoundingClientRect();
        const text = frame.querySelector('.details').getBoundingClientRect();
        return {where: frame.dataset.where, phone: Math.round(phone.width), text: Math.round(text.width),
                below: text.top >= phone.bottom};
      }),
    }));
  };

  const narrow = await measure(390);
  assert.equal(narrow.sideways, 0, 'no sideways scrolling');
  assert.ok(narrow.frames.length > 10);
  for (const frame of narrow.frames) {
    assert.ok(frame.text >= frame.phone, `${frame.where}: text ${frame.text} px beside a phone of ${frame.phone} px`);
    assert.ok(frame.below, `${frame.where}: the text below the phone`);
  }
  const wide = await measure(1280);
  for (const frame of wide.frames) assert.ok(!frame.below && frame.text >= 200, `${frame.where}: ${JSON.stringify(frame)}`);
});
