// Both pages are readable by everyone: axe-core finds nothing serious or critical on the storyboard
// of every scenario that runs in `make test`, nor on the live page after the tour, with an alert on
// screen and without.
import assert from 'node:assert/strict';
import {readFileSync, readdirSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, requireBrowser, removeDir, runTool, seriousViolations, sourceDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const scratch = tempDir('orvessa-accessibility-');
const tour = path.join(sourceDir, 'scenarios/tour.scn');
let browser, server;
before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(scratch);
});

const shown = (violations) => JSON.stringify(violations, null, 1);

test('the storyboard of every scenario', async () => {
  const scenarios = [tour, ...readdirSync(path.join(sourceDir, 'tests/scenarios')).filter((name) => name.endsWith('.scn'))
      .map((name) => path.join(sourceDir, 'tests/scenarios', name)),
    // One with a failed expectation: its red marks are read too.
    path.join(sourceDir, 'tests/scenarios/bad/failing_expectation.scn')];
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  for (const scenario of scenarios) {
    const html = path.join(scratch, path.basename(scenario, '.scn') + '.html');
    const run = runTool('orvessa-sim', ['-q', 'run', scenario, '--html', html]);
    assert.ok(run.status === 0 || run.status === 1, run.stdout + run.stderr);
    await page.goto(pathToFileURL(html).href);
    const violations = await seriousViolations(page);
    assert.deepEqual(violations, [], `${scenario}: ${shown(violations)}`);
  }
  await page.close();
});

test('the live page after the tour, with an alert and without', async () => {
  const lines = readFileSync(tour, 'utf8').split('\n').filter((line) => line.trim() && !line.startsWith('#'));
  const start = lines.indexOf('start');
  const device = path.join(scratch, 'phone');
  const seed = path.join(scratch, 'seed.scn');
  writeFileSync(seed, lines.slice(0, start).join('\n') + '\n');
  assert.equal(runTool('orvessa-sim', ['--device', device, '-q', 'run', seed]).status, 0);
  server = await startServer(device);
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  // The tour's steps sent as the page sends them (the secret in its header); the page shows their last state.
  const results = await page.evaluate(async (lines) => {
    const results = [];
    const headers = {'X-Orvessa-Token': sessionStorage.getItem('orvessa-token')};
    for (const line of lines)
      results.push((await (await fetch('/step', {method: 'POST', headers, body: new URLSearchParams({line})})).json()).result);
    return results;
  }, lines.slice(start + 1));
  assert.ok(results.every((result) => result === 'passed'), results.join(' '));
  await page.waitForFunction((count) => document.querySelectorAll('#steps li').length === count, {timeout: 5000},
                             lines.length - start);
  let violations = await seriousViolations(page);
  assert.deepEqual(violations, [], shown(violations));

  // The switch held: the alert with its picker and its choices.
  await page.click('[data-line="switch alternate"]');
  await page.waitForFunction(() => document.querySelector('#phone-host .alert .picker-choice'), {timeout: 5000});
  violations = await seriousViolations(page);
  assert.deepEqual(violations, [], shown(violations));
  await page.close();
});
