// What the browser tests share: the tools' paths, headless Chromium, a live server of their own,
// and reading the drawn phone back out of a page.
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.ORVESSA_SOURCE_DIR || path.resolve(here, '../..');
export const buildDir = process.env.ORVESSA_BUILD_DIR || path.join(sourceDir, 'build');
export const tool = (name) => path.join(buildDir, name);
export const outputDir = path.join(buildDir, 'browser');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// What a test started and must end on every path: after its hooks when it passes or fails, and
// here when it exits early (a skip, process.exit, an uncaught error, a signal), which skips them.
const servers = new Set();
const dirs = new Set();
process.on('exit', () => {
  for (const child of servers) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  for (const dir of dirs) rmSync(dir, {recursive: true, force: true});
});
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]])
  process.once(signal, () => process.exit(128 + number));

// Without the browser or the driver there is nothing to test with: skipped (77) where someone
// runs ctest by hand, a failure in CI, where `make test` must have installed them.
export async function loadPuppeteer() {
  const missing = [];
  if (!existsSync(chromiumPath)) missing.push(`${chromiumPath} (scripts/install-deps.sh browser)`);
  let puppeteer = null;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    missing.push('puppeteer-core (npm ci in tests/browser, or scripts/install-deps.sh browser)');
  }
  if (missing.length) {
    console.error(`missing: ${missing.join('; ')}`);
    process.exit(process.env.CI ? 1 : 77);
  }
  return puppeteer;
}

export async function launchBrowser() {
  const puppeteer = await loadPuppeteer();
  return puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    // A call into the browser that never ends (a screenshot waiting for a frame, say) fails naming
    // itself, instead of holding the test until ctest kills it without a word.
    protocolTimeout: 30000,
    // As root the sandbox cannot start; the pages are our own files and loopback server.
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  dirs.add(dir);
  return dir;
}

export function removeDir(dir) {
  rmSync(dir, {recursive: true, force: true});
  dirs.delete(dir);
}

// A test that needs the browser says so before it starts anything: a skip then leaves nothing behind.
export async function requireBrowser() {
  await loadPuppeteer();
}

// Runs a tool to its end: status and both streams.
export function runTool(name, args) {
  const result = spawnSync(tool(name), args, {encoding: 'utf8', env: {...process.env, NO_COLOR: '1'}});
  return {status: result.status, stdout: result.stdout, stderr: result.stderr};
}

// `orvessa-sim serve` on a device folder, on a free port unless `extra` names one. Resolves once it
// listens, with the address it printed (its secret in ?token=...) and the header its page sends the
// secret in.
export function startServer(device, extra = []) {
  return new Promise((resolve, reject) => {
    const port = extra.includes('--port') ? [] : ['--port', '0'];
    const child = spawn(tool('orvessa-sim'), ['--no-colour', 'serve', '--device', device, ...port, ...extra],
                        {stdio: ['ignore', 'pipe', 'pipe']});
    servers.add(child);
    child.once('exit', () => servers.delete(child));
    let said = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the server did not start: ${said}`));
    }, 30000);
    const listen = (chunk) => {
      said += chunk;
      const found = /serving the phone at (http:\/\/[^/\s]+\/\?token=([0-9a-f]+))\s/.exec(said);
      if (found) {
        clearTimeout(timer);
        child.stdout.off('data', listen);
        child.stdout.resume();
        const url = new URL(found[1]);
        resolve({
          url: found[1],
          origin: url.origin,
          port: Number(url.port),
          token: found[2],
          secretHeader: {'X-Orvessa-Token': found[2]},
          child,
          stop: () => new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done(child.exitCode);
            child.once('exit', (code) => done(code));
            child.kill('SIGTERM');
          }),
        });
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', listen);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { said += chunk; });
    child.once('exit', (code) => reject(new Error(`the server ended (${code}): ${said}`)));
  });
}

// The phone drawn inside `root` (a storyboard frame or the live page), as plain data.
export function readPhone(root) {
  const phone = root.querySelector('.phone');
  if (!phone) return null;
  const bar = phone.querySelector('.statusbar');
  const sections = (selector) => [...phone.querySelectorAll(selector)].map((item) => item.dataset.section);
  const count = (selector) => {
    const list = phone.querySelector(selector);
    return list ? Number(list.dataset.count) : 0;
  };
  const alert = phone.querySelector('.alert');
  const picker = phone.querySelector('.picker');
  const countdown = phone.querySelector('.countdown');
  return {
    running: phone.dataset.running === 'yes',
    clock: phone.dataset.clock,
    shownClock: bar ? bar.querySelector('.sb-clock').textContent : null,
    icon: !bar ? null : bar.dataset.icon === 'absent' ? 'absent'
        : `${bar.dataset.iconImage} ${bar.dataset.icon === 'shown' ? 'visible ' + bar.dataset.iconSide : 'hidden'}`,
    // The icon where a person sees it: its image inside the left or the right half of the bar.
    iconDrawn: !bar ? null : [...bar.querySelectorAll('.sb-icon')].map((icon) =>
        `${icon.dataset.image} ${icon.closest('.sb-left') ? 'left' : 'right'}`).join(' ') || 'none',
    screen: phone.dataset.screen ?? null,
    lockScreenShown: phone.querySelector('.lockscreen') !== null,
    lockScreen: sections('.bulletins li.bulletin'),
    lockScreenCount: count('.bulletins'),
    centre: phone.dataset.centre === 'open' ? sections('.centre-list li.centre-item') : null,
    centreCount: count('.centre-list'),
    banner: sections('.banner-slot li.banner')[0] ?? null,
    frontApp: phone.dataset.frontApp || null,
    ringer: phone.dataset.ringer,
    playback: phone.dataset.playback,
    quiet: phone.dataset.quiet,
    alert: alert ? {
      title: alert.querySelector('.alert-title').textContent,
      message: alert.querySelector('.alert-message')?.textContent ?? '',
      buttons: [...alert.querySelectorAll('.alert-button')].map((button) => button.textContent),
      countDown: picker ? Number(picker.dataset.seconds) : null,
    } : null,
    countdownEnds: countdown ? countdown.dataset.ends : null,
  };
}

// What does not fit across `page`: how far the page scrolls sideways, and every box whose text or
// children are wider than it (pushed out, cut off, or scrolled inside it), named by its tag, id and
// classes. Left out: the phone's drawing, which shortens its own labels as the phone does and has
// its speaker mark stand beside it, and the text boxes, which scroll what is typed in them.
export function sideways(page) {
  return page.evaluate(() => ({
    page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    boxes: [...document.body.querySelectorAll('*')]
        .filter((element) => !element.closest('.phone, input') && element.scrollWidth > element.clientWidth + 1)
        .map((element) => `${element.tagName.toLowerCase()}${element.id ? '#' + element.id : ''}` +
             `${[...element.classList].map((name) => '.' + name).join('')}: ${element.scrollWidth} px in ${element.clientWidth}`),
  }));
}

// readPhone as a page function: the same code runs in the page.
export const readPhoneSource = `(${readPhone.toString()})`;

// axe-core's checks run inside `page`: the violations of impact serious or critical, each with the
// elements it found (their selectors and what axe says of the first), for a message that names them.
// Read when first used, so that the tests without it run where it is not installed.
let axeSource = null;
export async function seriousViolations(page) {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => (await window.axe.run(document, {resultTypes: ['violations']})).violations
      .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
      .map((violation) => ({id: violation.id, count: violation.nodes.length,
                            nodes: violation.nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`)})));
  return violations;
}
