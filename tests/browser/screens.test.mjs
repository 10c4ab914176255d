// The screen drawn follows the phone's state: for every step of every scenario that runs in
// `make test`, the storyboard shows the screen that the text report's account of the phone (locked
// or not, the app in front, the notification centre pulled down, a call) implies, with the banner
// and the missed calls the report names, and alerts and banners on top of everything. Four moments
// of the tour are left in build/browser/ for a look.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdirSync, readdirSync} from 'node:fs';
import path from 'node:path';
import {after, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, outputDir, removeDir, sourceDir, tempDir, tool} from './lib.mjs';

// The report's account of the phone, step by step. It prints a fact when it changes, so the facts
// are carried from step to step, as a reader of the report does.
function parseReport(report) {
  const steps = [];
  const state = {locked: true, front: null, pullDown: false, call: 'none', missed: false, bannerUp: null};
  let current = null;
  for (const line of report.split('\n')) {
    const header = /^(\S.*?:\d+)  /.exec(line);  // the path may hold spaces
    if (header) {
      current = {where: header[1], sound: false, vibrated: false};
      steps.push(current);
      continue;
    }
    if (!current || !line.startsWith('    ')) {
      current = null;
      continue;
    }
    // What the phone signalled during the step itself: a sound it played, a vibration.
    if (/^    phone +sound\./.test(line)) current.sound = true;
    if (/^    vibrated ×\d+$/.test(line)) current.vibrated = true;
    let match;
    if ((match = /^    lock state +(locked|unlocked)$/.exec(line))) state.locked = match[1] === 'locked';
    else if ((match = /^    front app +(.*)$/.exec(line))) state.front = match[1] === 'the home screen' ? null : match[1];
    else if ((match = /^    pull-down +(open|closed)$/.exec(line))) state.pullDown = match[1] === 'open';
    else if ((match = /^    call +(\S+)/.exec(line))) state.call = match[1];
    else if ((match = /^    missed +(.*)$/.exec(line))) state.missed = match[1] !== '(none)';
    else if ((match = /^    banner up +(.*)$/.exec(line))) state.bannerUp = match[1] === '(none)' ? null : match[1].slice(1, -1);
    current.state = {...state};
  }
  return steps;
}

// What the user must be looking at, given those facts: a ringing call takes the whole screen, the
// notification centre comes down over whatever is beneath, a locked phone shows its lock screen.
function expectedScreen(state) {
  if (state.call === 'ringing') return 'call';
  if (state.pullDown) return 'centre';
  if (state.locked) return 'locked';
  return state.front ? 'app' : 'home';
}

let browser;
const scratch = tempDir('orvessa-screens-');
after(async () => {
  await browser?.close();
  removeDir(scratch);
});

const tour = path.join(sourceDir, 'scenarios/tour.scn');
const scenarios = [tour, ...readdirSync(path.join(sourceDir, 'tests/scenarios')).filter((name) => name.endsWith('.scn'))
    .map((name) => path.join(sourceDir, 'tests/scenarios', name))];

function runScenario(scenario) {
  const html = path.join(scratch, `${path.basename(scenario, '.scn')}.html`);
  return new Promise((resolve) => {
    execFile(tool('orvessa-sim'), ['--no-colour', 'run', '-v', scenario, '--html', html],
             {encoding: 'utf8', maxBuffer: 1 << 26, env: {...process.env, NO_COLOR: '1'}},
             (error, stdout, stderr) => resolve({scenario, html, status: error ? error.code : 0, stdout, stderr}));
  });
}

// Each frame's phone as drawn: the screen it declares, what is actually inside it, and whether
// the alert and the banner are the topmost thing where they sit.
function readFrames() {
  const onTop = (element) => {
    if (!element) return null;
    element.scrollIntoView({block: 'center'});
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return element.contains(hit);
  };
  return [...document.querySelectorAll('article.frame')].filter((frame) => frame.querySelector('.phone')).map((frame) => {
    const phone = frame.querySelector('.phone');
    const screen = phone.querySelector('.screen');
    return {
      where: frame.dataset.where,
      step: frame.querySelector('code.step')?.textContent ?? '',
      running: phone.dataset.running === 'yes',
      screen: phone.dataset.screen,
      call: phone.dataset.call,
      signals: {
        shake: phone.querySelector('.phone-body').classList.contains('shake'),
        speaker: phone.querySelector('.speaker-mark') !== null,
      },
      drawn: {
        locked: !!screen.querySelector('.lockscreen'),
        home: !!screen.querySelector('.homescreen'),
        app: screen.querySelector('.appscreen')?.dataset.app ?? null,
        call: !!screen.querySelector('.callscreen'),
        centre: !!screen.querySelector('.centre'),
        missed: !!screen.querySelector('.missed-call'),
      },
      banner: screen.querySelector('.banner-slot li.banner')?.dataset.section ?? null,
      bannerOnTop: onTop(screen.querySelector('.banner-slot')),
      alertOnTop: onTop(screen.querySelector('.alert')),
    };
  });
}

test('every step of every scenario draws the screen the phone state implies', async () => {
  const runAll = async () => {
    const runs = [];
    for (let i = 0; i < scenarios.length; i += 2) runs.push(...await Promise.all(scenarios.slice(i, i + 2).map(runScenario)));
    return runs;
  };
  const [runs, page] = await Promise.all([runAll(), launchBrowser().then((launched) => (browser = launched).newPage())]);
  await page.setViewport({width: 1280, height: 900});
  const seen = new Set();
  for (const run of runs) {
    const name = path.basename(run.scenario, '.scn');
    assert.equal(run.status, 0, `${name}: ${run.stdout}${run.stderr}`);
    const report = parseReport(run.stdout);
    await page.goto(pathToFileURL(run.html).href);
    const frames = await page.evaluate(readFrames);
    assert.deepEqual(frames.map((frame) => frame.where), report.map((step) => step.where), `${name}: the same steps`);
    frames.forEach((frame, index) => {
      const state = report[index].state;
      if (!frame.running || !state) return;
      const at = `${name} ${frame.where} (${frame.step})`;
      const screen = expectedScreen(state);
      seen.add(screen);
      assert.equal(frame.screen, screen, `${at}: the screen`);
      // What is drawn is that screen, not only its name: the centre over the screen beneath it.
      const beneath = state.pullDown && screen !== 'call' ? expectedScreen({...state, pullDown: false}) : screen;
      assert.deepEqual(frame.drawn, {
        locked: beneath === 'locked',
        home: beneath === 'home',
        app: beneath === 'app' ? state.front : null,
        call: beneath === 'call',
        centre: screen === 'centre',
        missed: state.missed && screen !== 'call',
      }, `${at}: what the screen holds`);
      assert.equal(frame.call, state.call === 'missed' ? 'missed' : state.call, `${at}: the call`);
      assert.equal(frame.banner, state.bannerUp, `${at}: the banner on screen`);
      const step = report[index];
      assert.deepEqual(frame.signals, {shake: step.vibrated, speaker: step.sound}, `${at}: the phone shakes and sounds as it did`);
      if (step.vibrated) seen.add('vibrated');
      if (step.sound) seen.add('sound');
      if (frame.bannerOnTop !== null) assert.equal(frame.bannerOnTop, true, `${at}: the banner on top`);
      if (frame.alertOnTop !== null) assert.equal(frame.alertOnTop, true, `${at}: the alert over everything`);
    });
  }
  // The scenarios between them go through every screen, and the phone both sounds and vibrates.
  assert.deepEqual([...seen].sort(), ['app', 'call', 'centre', 'home', 'locked', 'sound', 'vibrated']);
  await page.close();
});

test('the tour at four moments, with what each shows', async () => {
  mkdirSync(outputDir, {recursive: true});
  const run = await runScenario(tour);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  browser ??= await launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'reduce'}]);
  await page.goto(pathToFileURL(run.html).href);
  const moments = [
    ['tour-locked-held-back.png', 'message com.example.chat', 0,
     (phone) => phone.dataset.screen === 'locked' && phone.querySelector('.lockscreen .held-back')?.dataset.count === '1'],
    ['tour-app-banner.png', 'message com.example.mail', 1,
     (phone) => phone.dataset.screen === 'app' && phone.querySelector('.banner-slot li.banner')?.dataset.section === 'com.example.mail'],
    ['tour-missed-call.png', 'call', 0,
     (phone) => phone.dataset.call === 'missed' && phone.querySelector('.missed-call') !== null],
    ['tour-centre-open.png', 'centre open', 0,
     (phone) => phone.dataset.screen === 'centre' && phone.querySelector('.centre .held-back')?.dataset.count === '1' &&
                [...phone.querySelectorAll('.centre-list li.centre-item')].map((item) => item.dataset.section).join() ===
                    'com.example.mail'],
  ];
  for (const [file, line, nth, shows] of moments) {
    const handle = await page.evaluateHandle((line, nth) => [...document.querySelectorAll('article.frame')]
        .filter((frame) => frame.querySelector('code.step')?.textContent.split('#')[0].trim() === line)[nth]
        ?.querySelector('.phone'), line, nth);
    const phone = handle.asElement();
    assert.ok(phone, `a frame for '${line}' (${nth})`);
    assert.equal(await phone.evaluate(shows), true, `${file}: '${line}' shows what it should`);
    await phone.screenshot({path: path.join(outputDir, file)});
  }
  await page.close();
});
