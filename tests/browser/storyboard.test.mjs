// The storyboard in a real browser: the tour's pictures show what its steps did, failures are
// marked and linked from the summary, text from outside stays text, and nothing is fetched.
import assert from 'node:assert/strict';
import {mkdirSync, writeFileSync} from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, outputDir, readPhoneSource, removeDir, runTool, sourceDir, tempDir} from './lib.mjs';

let browser;
const scratch = tempDir('orvessa-storyboard-');
before(async () => {
  mkdirSync(outputDir, {recursive: true});
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  removeDir(scratch);
});

// Loads a storyboard, noting every request the page makes besides itself.
async function open(file) {
  const page = await browser.newPage();
  const fetched = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() !== pathToFileURL(file).href) fetched.push(request.url());
    request.continue();
  });
  const dialogs = [];
  page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
  await page.setViewport({width: 1280, height: 900});
  await page.goto(pathToFileURL(file).href, {waitUntil: 'load'});
  return {page, fetched, dialogs};
}

// The phone drawn in the frame of the nth step written as `line`.
async function frame(page, line, nth = 0) {
  return page.evaluate((line, nth, source) => {
    const read = eval(source);
    const frames = [...document.querySelectorAll('article.frame')]
        .filter((frame) => frame.querySelector('code.step')?.textContent.split('#')[0].trim() === line);
    if (!frames[nth]) return null;
    return {...read(frames[nth]), id: frames[nth].id, where: frames[nth].dataset.where};
  }, line, nth, readPhoneSource);
}

test('the tour: each step drawn as the phone showed it', async () => {
  const file = path.join(outputDir, 'tour-storyboard.html');
  const run = runTool('orvessa-sim', ['-q', 'run', path.join(sourceDir, 'scenarios/tour.scn'), '--html', file]);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /storyboard: .*tour-storyboard\.html/);
  const {page, fetched} = await open(file);

  const summary = await page.$eval('.summary', (summary) => ({...summary.dataset}));
  assert.deepEqual({failures: summary.failures, errors: summary.errors}, {failures: '0', errors: '0'});
  assert.equal(await page.$$eval('ul.problems', (lists) => lists.length), 0);
  // One picture for every step that ran (35 in the tour), a heading for each `say`.
  assert.equal(await page.$$eval('article.frame .phone', (phones) => phones.length), 35);
  assert.equal(await page.$$eval('h3.say', (headings) => headings.length), 18);

  const before = await frame(page, 'settings isOrvessaActive=true noIcon=true iconNoti=true hideLS=true noNotiNC=true ' +
                                   'inCall=true checkApp=true positionType=0 Silenced:com.example.chat=true ' +
                                   'Silenced:com.example.news=false');
  assert.equal(before.running, false);
  const started = await frame(page, 'start');
  assert.equal(started.iconDrawn, 'Orvessa right');

  // Held back: not on the lock screen, and the icon turned to Noti on the right.
  const chat = await frame(page, 'message com.example.chat');
  assert.equal(chat.iconDrawn, 'Noti right');
  assert.deepEqual(chat.lockScreen, []);
  const mail = await frame(page, 'message com.example.mail');
  assert.deepEqual(mail.lockScreen, ['com.example.mail']);

  // The centre holds the mail, and the chat message held back from it is not there.
  const centre = await frame(page, 'centre open');
  assert.deepEqual(centre.centre, ['com.example.mail']);
  assert.equal(centre.iconDrawn, 'Orvessa right');

  const game = await frame(page, 'app com.example.game');
  assert.equal(game.frontApp, 'com.example.game');
  assert.equal(game.alert.title, 'Orvessa');
  assert.deepEqual(game.alert.buttons, ['No', 'Yes']);
  assert.equal((await frame(page, 'alert press Yes')).alert, null);

  // Moved to the left by the respring.
  assert.equal((await frame(page, 'respring')).iconDrawn, 'Orvessa left');

  // The count-down: its picker, then its end on the lock screen, then the clock past it.
  const hold = await frame(page, 'switch alternate');
  assert.deepEqual(hold.alert.buttons, ['Cancel', 'Start']);
  const counting = await frame(page, 'countdown 1h30m');
  assert.equal(counting.alert, null);
  assert.equal(counting.countdownEnds, '11:11');
  const later = await frame(page, 'advance 90m');
  assert.equal(later.shownClock, '11:11');
  assert.equal(later.countdownEnds, null);
  assert.equal(later.icon, 'Orvessa hidden');
  assert.equal(later.iconDrawn, 'none');
  assert.equal(later.quiet, 'off');

  // The night: quiet hours switch quiet mode on at 22:00 and off at 07:00; a stranger's first call
  // is missed, a second within three minutes rings, and so does an allowed caller's.
  const night = await frame(page, 'advance 11h');
  assert.equal(night.quiet, 'on');
  assert.match(await page.$eval(`#${night.id} .quiet-boundary`, (line) => line.textContent), /07:00/);
  assert.equal((await frame(page, 'call +15550000000', 0)).screen, 'locked');
  assert.equal((await frame(page, 'call +15550000000', 1)).screen, 'call');
  assert.equal((await frame(page, 'call +15551234567')).screen, 'call');
  assert.equal((await frame(page, 'advance 9h')).quiet, 'off');

  // The step's details beside the phone: the file's change, the post and the record.
  const details = await page.$eval(`#${chat.id} .details`, (details) => details.textContent);
  assert.match(details, /\+ listItem:com\.example\.chat = true/);
  assert.match(details, /posted change ×1/);
  assert.match(details, /lockscreen\.held-back com\.example\.chat/);
  assert.match(details, /✓ expect icon image Noti visible/);

  assert.deepEqual(fetched, [], 'a self-contained page fetches nothing');
  await page.screenshot({path: path.join(outputDir, 'tour-storyboard.png'), fullPage: true});
  await page.close();
});

test('failures are red with expected and actual, and the summary links to them', async () => {
  const file = path.join(outputDir, 'failing-storyboard.html');
  const run = runTool('orvessa-sim', ['run', path.join(sourceDir, 'tests/scenarios/bad/failing_expectation.scn'), '--html', file]);
  assert.equal(run.status, 1, 'the run still fails: ' + run.stdout + run.stderr);
  const {page} = await open(file);
  assert.equal(await page.$eval('.summary', (summary) => summary.dataset.failures), '1');
  const link = await page.$('ul.problems a');
  assert.match(await link.evaluate((a) => a.textContent), /failing_expectation\.scn:3/);
  await link.click();
  const target = await page.evaluate(() => {
    const shown = document.querySelector(':target');
    const box = shown.getBoundingClientRect();
    return {
      classes: shown.className,
      text: shown.textContent,
      background: getComputedStyle(shown).backgroundColor,
      inView: box.top >= 0 && box.top < innerHeight,
    };
  });
  assert.equal(target.classes, 'check failed');
  assert.match(target.text, /expected: true/);
  assert.match(target.text, /actual: false/);
  assert.equal(target.background, 'rgb(207, 34, 46)');
  assert.ok(target.inView, 'the link brings the failure into view');
  await page.close();
});

test('identifiers from outside are shown as text, never run', async () => {
  const scenario = path.join(scratch, 'hostile.scn');
  writeFileSync(scenario, [
    'settings isOrvessaActive=true checkApp=true',
    'start',
    'lockscreen bulletin "<img src=x onerror=alert(1)>"',
    'banner "</ul><script>alert(2)</script>"',
    'app "<svg onload=alert(3)>"',
    'expect screen lockscreen has "<b>bold</b>"',
    'lock',  // the app unlocked the phone: the lock screen shows again
    'lockscreen bulletin "caf\\xc3\\xa9\\xff\\x01"',
  ].join('\n') + '\n');
  const file = path.join(scratch, 'hostile.html');
  const run = runTool('orvessa-sim', ['-q', 'run', scenario, '--html', file]);
  assert.equal(run.status, 1, run.stdout + run.stderr);
  const {page, fetched, dialogs} = await open(file);
  const lockScreen = await page.$$eval('li.bulletin', (items) => items.map((item) => item.dataset.section));
  assert.ok(lockScreen.includes('<img src=x onerror=alert(1)>'), lockScreen.join(' | '));
  assert.ok(lockScreen.includes('café\\xFF\\x01'), lockScreen.join(' | '));
  // No element came out of the identifiers: only the page's own markup.
  assert.equal(await page.$$eval('img, script, svg[onload]', (found) => found.length), 0);
  assert.equal(await page.$$eval('b', (bold) => bold.filter((b) => b.textContent === 'bold').length), 0);
  assert.match(await page.$eval('.check.failed', (check) => check.textContent), /<b>bold<\/b>/);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(fetched, []);
  await page.close();
});

test('a scenario that did not run is an error, listed with its bad line, and the summary is red', async () => {
  const folder = path.join(scratch, 'three');
  mkdirSync(folder, {recursive: true});
  writeFileSync(path.join(folder, 'a_passes.scn'), 'settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n');
  writeFileSync(path.join(folder, 'b_fails.scn'), 'settings isOrvessaActive=false\nstart\nexpect snapshot isOrvessaActive true\n');
  writeFileSync(path.join(folder, 'c_typo.scn'), 'settings isOrvessaActive=true\nstrat\n');
  const file = path.join(scratch, 'three.html');
  const run = runTool('orvessa-sim', ['run', folder, '--html', file, '--junit', path.join(scratch, 'three.xml')]);
  assert.equal(run.status, 2, run.stdout + run.stderr);
  assert.match(run.stdout, /\n1 passed, 1 failed, 1 error \(3 files/);
  const {page} = await open(file);

  const summary = await page.$eval('.summary', (summary) => ({
    classes: summary.className, text: summary.textContent, files: summary.querySelector('b').textContent,
    colour: getComputedStyle(summary.querySelector('b')).color, ...summary.dataset}));
  assert.equal(summary.classes, 'summary failed');
  assert.equal(summary.files, '1 passed, 1 failed, 1 error');
  assert.equal(summary.colour, 'rgb(207, 34, 46)', 'red, never green');
  assert.equal(summary.errorFiles, '1');
  assert.doesNotMatch(summary.text, /every expectation held/);

  // The typo file has its section, marked as an error, with its bad line.
  const typo = path.join(folder, 'c_typo.scn');
  const section = await page.$eval(`section.scenario[data-name="${typo}"]`, (section) => ({
    verdict: section.dataset.verdict, heading: section.querySelector('h2').textContent,
    headingColour: getComputedStyle(section.querySelector('h2')).color,
    badLines: [...section.querySelectorAll('ul.bad-lines li')].map((li) => li.textContent)}));
  assert.equal(section.verdict, 'error');
  assert.match(section.heading, /ERROR/);
  assert.equal(section.headingColour, 'rgb(207, 34, 46)');
  assert.equal(section.badLines.length, 1);
  assert.ok(section.badLines[0].startsWith(`${typo}:2: unknown step 'strat' (did you mean 'start'?)`), section.badLines[0]);

  // The summary links to it as to the failure.
  const links = await page.$$eval('ul.problems a', (links) => links.map((a) => a.textContent));
  assert.deepEqual(links, [`${path.join(folder, 'b_fails.scn')}:3`, `${typo}:2`]);
  await page.click(`ul.problems li:nth-child(2) a`);
  assert.match(await page.evaluate(() => document.querySelector(':target').textContent), /unknown step 'strat'/);
  await page.close();

  // The typo file alone: nothing ran, and the page says so in red, under the file's name.
  const alone = path.join(scratch, 'typo.html');
  assert.equal(runTool('orvessa-sim', ['run', typo, '--html', alone]).status, 2);
  const {page: second} = await open(alone);
  const shown = await second.$eval('.summary', (summary) => ({
    classes: summary.className, text: summary.textContent, colour: getComputedStyle(summary.querySelector('b')).color}));
  assert.equal(shown.classes, 'summary failed');
  assert.equal(shown.colour, 'rgb(207, 34, 46)');
  assert.match(shown.text, /^0 passed, 0 failed, 1 error/);
  assert.doesNotMatch(shown.text, /every expectation held/);
  assert.equal(await second.$eval('h1', (h1) => h1.textContent), `Storyboard: ${typo}`);
  await second.close();
});
