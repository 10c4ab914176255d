// One source of truth: for every step of every scenario that runs in `make test`, the storyboard
// draws the same phone as the text report of the same run tells (status-bar icon and clock, lock
// screen, notification centre, banners, ringer, playback, the alert on top).
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {readdirSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, readPhoneSource, removeDir, sourceDir, tempDir, tool} from './lib.mjs';

// The text as the pages show it: control characters as \n, \t or \xHH (the report prints the
// raw bytes).
function readable(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const c = bytes[i];
    if (c === 0x0a) { out += '\\n'; i += 1; continue; }
    if (c === 0x09) { out += '\\t'; i += 1; continue; }
    const hex = (b) => '\\x' + b.toString(16).toUpperCase().padStart(2, '0');
    if (c < 0x20 || c === 0x7f) { out += hex(c); i += 1; continue; }
    if (c < 0x80) { out += String.fromCharCode(c); i += 1; continue; }
    const length = (c & 0xe0) === 0xc0 ? 2 : (c & 0xf0) === 0xe0 ? 3 : (c & 0xf8) === 0xf0 ? 4 : 0;
    let code = length === 2 ? c & 0x1f : length === 3 ? c & 0x0f : c & 0x07;
    let valid = length > 0 && i + length <= bytes.length;
    for (let k = 1; valid && k < length; k++) {
      valid = (bytes[i + k] & 0xc0) === 0x80;
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    valid &&= code >= [0, 0, 0x80, 0x800, 0x10000][length] && !(code >= 0xd800 && code <= 0xdfff) && code <= 0x10ffff;
    if (!valid) { out += hex(c); i += 1; continue; }
    const hides = (code >= 0x80 && code <= 0x9f) || (code >= 0x200b && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) ||
                  (code >= 0x2066 && code <= 0x2069) || code === 0xfeff || code === 0x2028 || code === 0x2029;
    out += hides ? `\\u{${code.toString(16).toUpperCase().padStart(4, '0')}}` : String.fromCodePoint(code);
    i += length;
  }
  return out;
}
const text = (shown) => readable(Buffer.from(shown, 'utf8'));

// The text report, step by step: what each step's block showed. The report shows only what
// changed, so the state is carried from step to step, as a reader of the report does.
function parseReport(report) {
  const steps = [];
  const state = {icon: undefined, clock: undefined, lockscreen: undefined, centre: undefined, banners: undefined,
                 ringer: 'on', playback: 'stopped', alert: null, bannerUp: null};
  let current = null;
  const lines = report.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const header = /^(\S.*?:\d+)  /.exec(line);  // the path may hold spaces
    if (header) {
      current = {where: text(header[1]), newBanner: null};
      steps.push(current);
      continue;
    }
    if (!current || !line.startsWith('    ')) {
      current = null;  // a `say`, the summary
      continue;
    }
    let match;
    if ((match = /^    (lock screen|centre|banners) +(.*)$/.exec(line))) {
      const shown = match[2] === '(empty)' ? [] : match[2].replace(/^… /, '').slice(1, -1).split(']  [').map(text);
      const name = match[1] === 'lock screen' ? 'lockscreen' : match[1];
      if (name === 'banners') current.newBanner = shown.at(-1) ?? null;
      state[name] = shown;
    } else if ((match = /^    banner up +(.*)$/.exec(line))) {
      state.bannerUp = match[1] === '(none)' ? null : text(match[1].slice(1, -1));
    } else if ((match = /^    (ringer|playback) +(\S+)$/.exec(line))) {
      state[match[1]] = match[2];
    } else if (line.startsWith('    alert    (none on screen)')) {
      state.alert = null;
    } else if (line.startsWith('    ┏ ')) {
      const box = [line.slice(6)];
      while (lines[i + 1]?.startsWith('    ┃ ')) box.push(lines[++i].slice(6));
      const countDown = box.find((row) => row.startsWith('count-down  '));
      const buttons = box.at(-1);
      state.alert = {
        title: text(box[0]),
        message: text(box[1]),
        buttons: buttons === '' ? [] : buttons.slice(1, -1).split(']  [').map((button) => text(button.replace(/^\d+ /, ''))),
        countDown: countDown ? countDown.slice(12) : null,
      };
    } else if (line.startsWith('    │ ')) {
      // The status bar: the icon in brackets at the left (after the carrier) or the right.
      const bar = line.slice(6, -2);
      const icon = /\((.*?)\)/.exec(bar);
      // The clock: the device's local time, 9:41 at the start unless the scenario sets a date.
      const clock = /\d+:\d\d/.exec(bar);
      state.clock = clock[0];
      state.icon = icon ? `${text(icon[1])} visible ${bar.indexOf(icon[0]) < clock.index ? 'left' : 'right'}` : null;
      const note = lines[i + 2] ?? '';
      if (note.startsWith('      no status-bar item')) state.icon = 'absent';
      const hidden = /^      item present, hidden \(image "(.*)"\)$/.exec(note);
      if (hidden) state.icon = `${text(hidden[1])} hidden`;
    }
    current.state = structuredClone(state);
  }
  return steps;
}

const minutes = (seconds) => {
  const total = Math.round(seconds);
  return `${Math.floor(total / 3600)} h ${Math.floor(total % 3600 / 60)} min`;
};

let browser;
const scratch = tempDir('orvessa-same-state-');
after(async () => {
  await browser?.close();
  removeDir(scratch);
});

const scenarios = [path.join(sourceDir, 'scenarios/tour.scn'),
  ...readdirSync(path.join(sourceDir, 'tests/scenarios')).filter((name) => name.endsWith('.scn'))
      .map((name) => path.join(sourceDir, 'tests/scenarios', name))];

// Runs a scenario with its storyboard: the report on stdout, the page in the scratch folder.
function runScenario(scenario) {
  const name = path.basename(scenario, '.scn');
  const html = path.join(scratch, `${name}.html`);
  return new Promise((resolve) => {
    execFile(tool('orvessa-sim'), ['--no-colour', 'run', '-v', scenario, '--html', html],
             {encoding: 'utf8', maxBuffer: 1 << 26, env: {...process.env, NO_COLOR: '1'}},
             (error, stdout, stderr) => resolve({name, html, status: error ? error.code : 0, stdout, stderr}));
  });
}

test('the storyboard and the text report show the same phone at every step', async () => {
  // Two at a time, on a machine of two cores, while the browser starts.
  const runAll = async () => {
    const runs = [];
    for (let i = 0; i < scenarios.length; i += 2) runs.push(...await Promise.all(scenarios.slice(i, i + 2).map(runScenario)));
    return runs;
  };
  const [runs, page] = await Promise.all([runAll(), launchBrowser().then((launched) => (browser = launched).newPage())]);
  let compared = 0;
  for (const run of runs) {
    const {name, html} = run;
    assert.equal(run.status, 0, `${name}: ${run.stdout}${run.stderr}`);
    const report = parseReport(run.stdout.split('\n').filter((line) => !line.startsWith('    ✓')).join('\n'));

    await page.goto(pathToFileURL(html).href);
    const frames = await page.evaluate((source) => {
      const read = eval(source);
      // Steps that had nothing to show (runloop hold) have no phone, and no block in the report.
      return [...document.querySelectorAll('article.frame')].filter((frame) => frame.querySelector('.phone'))
          .map((frame) => ({where: frame.dataset.where, phone: read(frame)}));
    }, readPhoneSource);
    assert.deepEqual(frames.map((frame) => frame.where), report.map((step) => step.where), `${name}: the same steps`);

    frames.forEach((frame, index) => {
      const step = report[index];
      const phone = frame.phone;
      const at = `${name} ${frame.where}`;
      if (!phone.running || !step.state) return;
      const shown = step.state;
      // The icon: as the bar drew it, and the drawing itself agrees with its attributes.
      if (shown.icon !== undefined) assert.equal(phone.icon, shown.icon, `${at}: icon`);
      // The clock: the one the report drew last, on the bar and in the phone's attribute.
      if (shown.clock !== undefined) {
        assert.equal(phone.shownClock, shown.clock, `${at}: clock`);
        assert.equal(phone.clock, shown.clock, `${at}: data-clock`);
      }
      assert.equal(phone.iconDrawn, phone.icon?.includes(' visible ') ? phone.icon.replace(' visible', '') : 'none',
                   `${at}: the icon drawn where its attributes say`);
      // Lists: the report shows the newest four; the phone draws the newest five and the count,
      // on the lock screen while it shows.
      if (shown.lockscreen !== undefined && phone.lockScreenShown) {
        assert.deepEqual(phone.lockScreen.slice(-4), shown.lockscreen.slice(-4), `${at}: lock screen`);
        assert.equal(phone.lockScreenCount >= shown.lockscreen.length, true, `${at}: lock screen count`);
      }
      if (phone.centre && shown.centre !== undefined) assert.deepEqual(phone.centre.slice(-4), shown.centre.slice(-4), `${at}: centre`);
      // A banner stays on screen for a few seconds of virtual time after it came.
      assert.equal(phone.banner, shown.bannerUp, `${at}: the banner on screen`);
      if (step.newBanner) assert.equal(phone.banner, step.newBanner, `${at}: the banner this step presented`);
      assert.equal(phone.ringer, shown.ringer === 'muted' ? 'muted' : 'on', `${at}: ringer`);
      assert.equal(phone.playback, shown.playback === 'playing' ? 'playing' : 'stopped', `${at}: playback`);
      if (!shown.alert) {
        assert.equal(phone.alert, null, `${at}: no alert`);
      } else {
        assert.deepEqual({title: phone.alert.title, message: phone.alert.message, buttons: phone.alert.buttons},
                         {title: shown.alert.title, message: shown.alert.message, buttons: shown.alert.buttons}, `${at}: alert`);
        assert.equal(phone.alert.countDown === null ? null : minutes(phone.alert.countDown), shown.alert.countDown,
                     `${at}: count-down picker`);
      }
      compared += 1;
    });
  }
  assert.ok(compared > 80, `compared ${compared} steps`);
  await page.close();
});
