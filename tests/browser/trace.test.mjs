// The trace of a run, as the trace viewers read it. Their own viewer cannot be loaded headless from
// a file, so the trace is held to the fields the format documents for each phase: the tour's trace
// written by `demo --trace`, and the one the live page downloads after a few clicks.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';

import {launchBrowser, removeDir, requireBrowser, runTool, startServer, tempDir} from './lib.mjs';

await requireBrowser();  // before anything is started: a skip leaves nothing behind
const folder = tempDir('orvessa-trace-');
let browser, server;
after(async () => {
  await browser?.close();
  await server?.stop();
  removeDir(folder);
});

// Every problem the trace has against the format's documented fields; none when it opens as meant.
function shapeProblems(trace) {
  const problems = [];
  if (!trace || !Array.isArray(trace.traceEvents)) return ['no traceEvents array'];
  if (trace.displayTimeUnit !== 'ms') problems.push('displayTimeUnit is not ms');
  const starts = new Map();
  for (const event of trace.traceEvents) {
    const shown = JSON.stringify(event);
    if (typeof event.name !== 'string' || typeof event.ph !== 'string' || typeof event.ts !== 'number' ||
        !Number.isInteger(event.pid) || !Number.isInteger(event.tid)) {
      problems.push(`${shown}: name, ph, ts, pid or tid missing or of the wrong type`);
      continue;
    }
    switch (event.ph) {
      case 'X':
        if (!(typeof event.dur === 'number' && event.dur > 0)) problems.push(`${shown}: a complete slice without a positive dur`);
        break;
      case 'M':
        if (typeof event.args !== 'object') problems.push(`${shown}: metadata without args`);
        break;
      case 'i':
        if (!['g', 'p', 't', undefined].includes(event.s)) problems.push(`${shown}: an instant of unknown scope`);
        break;
      case 's':
      case 'f':
        if (event.id === undefined || typeof event.cat !== 'string') {
          problems.push(`${shown}: a flow without id or cat`);
        } else if (event.ph === 's') {
          starts.set(event.id, event.cat);
        } else if (starts.get(event.id) !== event.cat) {
          problems.push(`${shown}: a flow end without a start of its id and category before it`);
        } else if (event.bp !== 'e') {
          problems.push(`${shown}: a flow end not bound to its enclosing slice`);
        }
        break;
      default:
        problems.push(`${shown}: an unexpected phase`);
    }
  }
  return problems;
}

const trackNames = (trace) =>
  new Map(trace.traceEvents.filter((e) => e.ph === 'M' && e.name === 'process_name').map((e) => [e.pid, e.args.name]));
const within = (inner, outer) => inner.pid === outer.pid && inner.ts >= outer.ts && inner.ts <= outer.ts + outer.dur;

// The arrows that start on one track and end inside a delivery on another: [from, to] track names.
function arrows(trace) {
  const names = trackNames(trace);
  const deliveries = trace.traceEvents.filter((e) => e.ph === 'X' && e.cat === 'delivery');
  const starts = new Map(trace.traceEvents.filter((e) => e.ph === 's').map((e) => [e.id, e]));
  return trace.traceEvents.filter((e) => e.ph === 'f' && deliveries.some((d) => within(e, d)))
      .map((end) => [names.get(starts.get(end.id).pid), names.get(end.pid)]);
}

test("the tour's trace has every phase's fields, a track a process and its arrows", () => {
  const file = path.join(folder, 'tour.json');
  const run = runTool('orvessa-sim', ['-q', 'demo', '--trace', file]);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const trace = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(shapeProblems(trace), []);
  const names = [...trackNames(trace).values()];
  for (const wanted of ['scenario', 'home screen (SpringBoard)', 'switch panel'])
    assert.ok(names.includes(wanted), `${wanted} in ${names.join(' | ')}`);
  // One track for the pane, however often it ran: its runs are slices on it.
  assert.equal(names.filter((name) => name.startsWith('settings pane (orvessa-prefs)')).length, 1, names.join(' | '));
  const joined = arrows(trace).map(([from, to]) => `${from} -> ${to}`);
  assert.ok(joined.includes('home screen (SpringBoard) -> home screen (SpringBoard)'), joined.join(', '));
  assert.ok(joined.includes('settings pane (orvessa-prefs) -> home screen (SpringBoard)'), joined.join(', '));
  // An arrow is one start and one end: a post that woke two observers starts two.
  const count = new Map();
  for (const event of trace.traceEvents.filter((e) => e.ph === 's' || e.ph === 'f'))
    count.set(event.id, (count.get(event.id) ?? '') + event.ph);
  assert.deepEqual([...count.values()].filter((phases) => phases !== 'sf'), []);
});

test('the live page downloads the trace of its session so far', async () => {
  const device = path.join(folder, 'phone');
  [server, browser] = await Promise.all([startServer(device), launchBrowser()]);
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.version && document.querySelector('#phone-host .phone'));
  const click = async (selector) => {
    const seen = Number(await page.$eval('body', (body) => body.dataset.version));
    await page.click(selector);
    await page.waitForFunction((seen) => Number(document.body.dataset.version) > seen, {timeout: 5000}, seen);
  };
  await click('[data-line="toggle"]');
  await click('#switch-tap');  // quiet mode is on after the toggle: the tap turns it off
  await click('[data-line="advance 1m"]');

  const download = await page.evaluate(async () => {
    // As the link's own fetch sends it: the secret in its header.
    const response = await fetch(document.getElementById('trace').href,
                                 {headers: {'X-Orvessa-Token': sessionStorage.getItem('orvessa-token')}});
    return {status: response.status, disposition: response.headers.get('Content-Disposition'),
            type: response.headers.get('Content-Type'), body: await response.text()};
  });
  assert.equal(download.status, 200);
  assert.match(download.disposition, /^attachment; filename="[^"]+\.json"$/);
  assert.match(download.type, /^application\/json/);
  const trace = JSON.parse(download.body);
  assert.deepEqual(shapeProblems(trace), []);
  const steps = trace.traceEvents.filter((e) => e.ph === 'X' && e.args && e.args.file === 'live').map((e) => e.name);
  assert.deepEqual(steps, ['start', 'toggle', 'switch off', 'advance 1m']);
  const joined = arrows(trace).map(([from, to]) => `${from} -> ${to}`);
  assert.ok(joined.includes('switch panel -> home screen (SpringBoard)'), joined.join(', '));
});
