// When the server stops, the live page says so and its controls are off; when a server is back on
// the same port and its address was opened again, the page reconnects by itself and its controls
// work again.
import assert from 'node:assert/strict';
import {after, test} from 'node:test';

import {launchBrowser, requireBrowser, removeDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-gone-');
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

// The page's controls, and which of them can be used.
const controls = (page) => page.$$eval('main button, main input', (all) => all.map((control) => control.matches(':disabled')));

test('the controls are off while the server is gone, and back with it', async () => {
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  const live = await controls(page);
  assert.ok(live.length > 20 && live.every((disabled) => !disabled), 'all usable while connected');

  assert.equal(await server.stop(), 0);
  await page.waitForFunction(() => document.body.dataset.connected === 'no', {timeout: 10000});
  assert.ok((await controls(page)).every((disabled) => disabled), 'none usable without the server');
  assert.match(await page.$eval('#connection', (shown) => shown.textContent), /server has stopped/);

  // The owner starts it again on the same port and opens the address it printed (in a tab of its
  // own: the page from before is left to find its server by itself).
  server = await startServer(device, ['--port', String(server.port)]);
  const opened = await browser.newPage();
  await opened.goto(server.url);
  await opened.close();
  await page.waitForFunction(() => document.body.dataset.connected === 'yes', {timeout: 20000});
  assert.ok((await controls(page)).every((disabled) => !disabled), 'all usable again');
  assert.equal(await page.$eval('#connection', (shown) => shown.textContent), 'live');
  const answered = page.waitForFunction(() => document.getElementById('reply').textContent === '\u2713 centre open');
  await page.click('[data-line="centre open"]');
  await answered;
});
