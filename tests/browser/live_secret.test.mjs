// The live page's secret stays with its server. A browser hands cookies to every port of a host, so
// another local server (another user's, say) that the owner's browser visits must receive nothing
// that opens the live server: not in a header, not in a Referer, not in its address. And the page
// still works, after a reload too.
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, test} from 'node:test';

import {launchBrowser, removeDir, requireBrowser, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const device = tempDir('orvessa-live-secret-');
let browser, server, other;
after(async () => {
  await browser?.close();
  other?.close();
  await server?.stop();
  removeDir(device);
});

// A plain server on another port of 127.0.0.1 that keeps every request it gets: its address and headers.
function startOther() {
  const seen = [];
  const listener = http.createServer((req, res) => {
    seen.push({url: req.url, headers: req.headers});
    res.setHeader('Content-Type', 'text/html');
    res.end('<!DOCTYPE html><title>another server</title><img src="/picture.png"><p>another server</p>');
  });
  return new Promise((resolve) => listener.listen(0, '127.0.0.1', () => resolve({listener, seen,
    origin: `http://127.0.0.1:${listener.address().port}`, close: () => listener.close()})));
}

// One request to the live server, with these headers only.
function ask(method, path, headers) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request({host: '127.0.0.1', port: server.port, method, path, agent: false,
                                   headers: {Host: `127.0.0.1:${server.port}`, ...headers}}, (response) => {
      response.resume();
      // An event stream is never done: its status is the answer.
      resolve(response.statusCode);
      outgoing.destroy();
    });
    outgoing.on('error', reject);
    outgoing.end(method === 'POST' ? 'line=home' : undefined);
  });
}

test('another port of the host visited by the same browser gets nothing that opens the live server', async () => {
  [server, browser, other] = await Promise.all([startServer(device), launchBrowser(), startOther()]);
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  assert.equal(new URL(page.url()).search, '', 'the secret is off the address bar');
  const ran = (text) => page.waitForFunction((text) => document.getElementById('reply').textContent === text, {}, text);
  await page.click('[data-line="lock"]');
  await ran('\u2713 lock');

  // A reload finds its way back in, with the secret the tab kept.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.connected === 'yes');
  assert.equal(new URL(page.url()).search, '');
  await page.click('[data-line="unlock"]');
  await ran('\u2713 unlock');
  assert.deepEqual(await page.cookies(), [], 'the live server sets no cookie');

  // The same browser on the other server: opened in a tab of its own, fetched from, and followed
  // from the live page itself (where a Referer would come from).
  const tab = await browser.newPage();
  await tab.goto(`${other.origin}/opened`);
  await tab.evaluate(() => fetch('/fetched', {credentials: 'include'}));
  await page.evaluate((to) => { location.href = to; }, `${other.origin}/followed`);
  await page.waitForFunction(() => document.title === 'another server');

  assert.ok(other.seen.some((request) => request.url === '/followed'), 'the other server was visited');
  for (const request of other.seen) {
    assert.doesNotMatch(JSON.stringify(request), new RegExp(server.token), request.url);
    // Not even where it came from: the live server's page names none.
    assert.ok(!request.headers.referer?.startsWith(server.origin), `${request.url}: ${request.headers.referer}`);
    // Whatever it was sent, sent on to the live server, opens nothing.
    const {host, ...sent} = request.headers;
    assert.equal(await ask('GET', '/state', sent), 401, `${request.url}: ${JSON.stringify(sent)}`);
  }
});

test('every route refuses a request without the secret or with a wrong one', async () => {
  const wrong = server.token.replace(/./, (c) => (c === '0' ? '1' : '0'));
  for (const [method, path] of [['GET', '/'], ['GET', '/state'], ['GET', '/events'], ['GET', '/scenario'],
                                ['GET', '/trace'], ['POST', '/step']]) {
    const form = method === 'POST' ? {'Content-Type': 'application/x-www-form-urlencoded'} : {};
    assert.equal(await ask(method, path, form), 401, `${method} ${path} without the secret`);
    assert.equal(await ask(method, path, {...form, 'X-Orvessa-Token': wrong}), 403, `${method} ${path}, wrong header`);
    assert.equal(await ask(method, `${path}?token=${wrong}`, form), 403, `${method} ${path}, wrong address`);
    assert.equal(await ask(method, path, {...form, 'X-Orvessa-Token': server.token}), 200, `${method} ${path}, the secret`);
  }
});
