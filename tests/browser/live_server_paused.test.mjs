// A server stopped with SIGSTOP keeps its connections open and says nothing: the live page notices
// the silence and says so, and takes it back when the server goes on.
import assert from 'node:assert/strict';
import {after, test} from 'node:test';

import {launchBrowser, requireBrowser, removeDir, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-paused-');
let browser, server;
after(async () => {
  if (server?.child.exitCode === null) server.child.kill('SIGCONT');
  await browser?.close();
  await server?.stop();
  removeDir(device);
});

test('the page says when the server does not answer, and when it does again', async () => {
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  assert.equal(await page.$eval('body', (body) => body.dataset.answering), 'yes');

  server.child.kill('SIGSTOP');
  await page.waitForFunction(() => document.body.dataset.answering === 'no', {timeout: 60000});
  assert.match(await page.$eval('#connection', (shown) => shown.textContent), /not answering/);

  server.child.kill('SIGCONT');
  await page.waitForFunction(() => document.body.dataset.answering === 'yes', {timeout: 60000});
  assert.equal(await page.$eval('#connection', (shown) => shown.textContent), 'live');
  const answered = page.waitForFunction(() => document.getElementById('reply').textContent === '\u2713 lock');
  await page.click('[data-line="lock"]');
  await answered;
});
