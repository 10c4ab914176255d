// The live server against requests no page of its own makes: requests without its secret, from
// other origins or for other host names are refused, bad requests get a clear error, and none of it
// stops the home screen.
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, before, test} from 'node:test';

import {removeDir, startServer, tempDir} from './lib.mjs';

const device = tempDir('orvessa-requests-');
let server;
before(async () => { server = await startServer(device); });
after(async () => {
  assert.equal(await server?.stop(), 0, 'a signal ends the server cleanly');
  removeDir(device);
});

// One request with exactly these headers (the secret's header unless told otherwise); the body
// form-encoded when it is an object. Each on a connection of its own: a kept-alive one may be
// closed by the server just as it is reused.
function request(method, path, {headers = {}, body, secret = server.secretHeader} = {}) {
  const text = body === undefined ? undefined : typeof body === 'string' ? body : new URLSearchParams(body).toString();
  return new Promise((resolve, reject) => {
    const outgoing = http.request({
      host: '127.0.0.1', port: server.port, method, path, setHost: false, agent: false,
      headers: {Host: `127.0.0.1:${server.port}`, ...secret,
                ...(text === undefined ? {} : {'Content-Type': 'application/x-www-form-urlencoded'}), ...headers},
    }, (response) => {
      let data = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { data += chunk; });
      response.on('end', () => resolve({status: response.statusCode, headers: response.headers, body: data}));
    });
    outgoing.on('error', reject);
    if (text !== undefined) outgoing.write(text);
    outgoing.end();
  });
}
const stepsRun = async () => JSON.parse((await request('GET', '/state')).body).steps.length;

test('without the secret nothing is read or run, whatever the origin', async () => {
  const steps = await stepsRun();
  const wrong = server.token.replace(/./, (c) => (c === '0' ? '1' : '0'));
  const cases = [
    ['no secret', {}, 401],
    ['no secret, its own origin', {Origin: server.origin}, 401],
    ['a wrong secret', {'X-Orvessa-Token': wrong, Origin: server.origin}, 403],
    ['a wrong secret in the address', {Origin: server.origin}, 403, `?token=${wrong}`],
    ['the secret in a cookie', {Cookie: `orvessa-token-${server.port}=${server.token}`}, 401],
  ];
  for (const [what, headers, status, query = ''] of cases) {
    for (const [method, path] of [['GET', '/state'], ['GET', '/scenario'], ['GET', '/trace'], ['GET', '/events'], ['GET', '/'], ['POST', '/step']]) {
      const reply = await request(method, path + query, {headers, secret: {}, body: method === 'POST' ? {line: 'home'} : undefined});
      assert.equal(reply.status, status, `${what}: ${method} ${path}`);
      assert.doesNotMatch(reply.body, /"steps"|traceEvents/, `${what}: ${method} ${path}`);
    }
  }
  assert.equal(await stepsRun(), steps, 'none of them ran');
  // The address as printed is the page itself, and sets no cookie.
  const opened = await request('GET', `/?token=${server.token}`, {secret: {}});
  assert.equal(opened.status, 200);
  assert.equal(opened.headers['set-cookie'], undefined);
});

test('requests from elsewhere are refused, with the reason', async () => {
  const steps = await stepsRun();
  const cases = [
    ['another site posting a step', {headers: {Origin: 'http://evil.example'}}, /origin 'http:\/\/evil\.example'/],
    ['another local server posting', {headers: {Origin: 'http://127.0.0.1:1'}}, /names another port/],
    ['a page from a file or a sandbox', {headers: {Origin: 'null'}}, /origin 'null'/],
    ['a rebound host name', {headers: {Host: `evil.example:${server.port}`}}, /Host 'evil\.example:\d+' is not this server/],
    ['no host at all', {headers: {Host: ''}}, /./],
  ];
  for (const [what, options, message] of cases) {
    const reply = await request('POST', '/step', {...options, body: {line: 'home'}});
    assert.ok(reply.status === 403 || (what === 'no host at all' && reply.status === 400), `${what}: ${reply.status}`);
    if (reply.status === 403) assert.match(JSON.parse(reply.body).message, message, what);
  }
  const page = await request('GET', '/', {headers: {Host: `attacker.example:${server.port}`}});
  assert.equal(page.status, 403);
  assert.equal(await stepsRun(), steps, 'none of them ran');

  // Its own page, by any loopback name, is served.
  for (const host of ['127.0.0.1', 'localhost', '[::1]']) {
    const own = await request('GET', '/', {headers: {Host: `${host}:${server.port}`}});
    assert.equal(own.status, 200, host);
    assert.match(own.headers['content-security-policy'], /default-src 'none'/);
  }
});

test('bad requests get a clear error and the home screen goes on', async () => {
  // A step read and refused is an answer (200, result refused); a request that carries no step,
  // or more than one could, is an error of HTTP's own.
  const cases = [
    [{body: {line: 'frobnicate'}}, 200, 'refused', /unknown step 'frobnicate'/],
    [{body: {line: 'advance soon'}}, 200, 'refused', /not a duration/],
    [{body: {line: 'home\nstart'}}, 200, 'refused', /one step a request/],
    [{body: {line: '"open quote'}}, 200, 'refused', /quote is left open/],
    [{body: {word: 'banner\u0001'}}, 200, 'refused', /control character/],
    [{body: {}}, 400, 'error', /no step/],
    [{body: {line: 'alert press 0'}}, 200, 'refused', /no alert on screen/],
    [{body: {line: 'start'}}, 200, 'refused', /already running/],
    [{body: 'line=' + 'x'.repeat(20000)}, 413, 'error', /larger than a step needs/],
  ];
  for (const [options, status, result, message] of cases) {
    const reply = await request('POST', '/step', options);
    assert.equal(reply.status, status, JSON.stringify(options).slice(0, 80) + ' ' + reply.body);
    assert.equal(JSON.parse(reply.body).result, result, reply.body);
    assert.match(JSON.parse(reply.body).message, message);
  }
  const missing = await request('GET', '/no/such/page');
  assert.equal(missing.status, 404);
  assert.match(JSON.parse(missing.body).message, /nothing at \/no\/such\/page/);

  // Still there, and still answering steps.
  const ran = await request('POST', '/step', {body: [['word', 'lockscreen'], ['word', 'bulletin'], ['word', 'com.example.mail']]});
  assert.equal(ran.status, 200, ran.body);
  assert.deepEqual(JSON.parse(ran.body), {result: 'passed', line: 'lockscreen bulletin com.example.mail'});
  const checked = await request('POST', '/step', {body: {line: 'expect screen lockscreen has com.example.chat'}});
  assert.equal(JSON.parse(checked.body).result, 'failed');
  assert.match(checked.body, /"actual":"\[com.example.mail\]"/);
});

test('live pages are few: one too many is turned away, and a closed one frees its place', async () => {
  const open = [];
  const listen = () => new Promise((resolve, reject) => {
    const outgoing = http.get({host: '127.0.0.1', port: server.port, path: '/events', agent: false,
                               headers: server.secretHeader}, (response) => {
      response.setEncoding('utf8');
      response.once('data', (first) => resolve({status: response.statusCode, first, outgoing}));
      if (response.statusCode !== 200) response.resume();
    });
    outgoing.on('error', reject);
    open.push(outgoing);
  });
  const pages = [];
  for (let i = 0; i < 4; i++) pages.push(await listen());
  for (const page of pages) {
    assert.equal(page.status, 200);
    assert.match(page.first, /^event: state\ndata: \{"version":\d+/);
  }
  const fifth = await listen();
  assert.equal(fifth.status, 503);
  pages[0].outgoing.destroy();
  // The server notices the closed page at its next write: a change of the phone, or a keep-alive.
  // Until it shows the place free, each try is turned away; the test's own timeout bounds the wait.
  let again;
  for (let tries = 0; again?.status !== 200; tries++) {
    await request('POST', '/step', {body: {line: tries % 2 ? 'ringer mute' : 'ringer unmute'}});
    again = await listen();
    if (again.status !== 200) await new Promise((done) => setTimeout(done, 100));
  }
  assert.equal(again.status, 200);
  for (const outgoing of open) outgoing.destroy();
});
