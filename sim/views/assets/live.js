const $ = (id) => document.getElementById(id);
let state = null;
let connected = false;

// The secret comes in the address the server printed; the page takes it into memory and off the
// address bar. It goes with every request in a header, and in the event stream's own address
// (EventSource sets no header), to this server only. Never a cookie: the browser would send that to
// every port of 127.0.0.1, another user's server included. The tab's sessionStorage keeps it for a
// reload: that store is this origin's alone, port included. A page opened with a secret hands it to
// the pages of this origin already open (a restarted server has a new one).
const kSecretKey = 'orvessa-token';
const opened = new URLSearchParams(location.search).get('token');
let secret = opened ?? sessionStorage.getItem(kSecretKey) ?? '';
if (opened !== null) history.replaceState(null, '', '/');
sessionStorage.setItem(kSecretKey, secret);
const pages = new BroadcastChannel('orvessa-live');
pages.onmessage = (event) => {
  if (typeof event.data !== 'string' || event.data === secret) return;
  secret = event.data;
  sessionStorage.setItem(kSecretKey, secret);
  if (!connected) connect();
};
if (opened !== null) pages.postMessage(secret);
const request = (path, options = {}) => fetch(path, {...options, headers: {'X-Orvessa-Token': secret}});

// The server answers every step it read with 200 and a result: passed, failed, or refused (a line
// it could not read, a step that could not run), so a refusal is shown here, never logged by the
// browser as a failed request.
async function send(body) {
  let reply;
  try {
    const response = await request('/step', {method: 'POST', body: new URLSearchParams(body)});
    reply = await response.json();
  } catch {
    // No answer at all: the server has stopped. The event stream notices it too and says so.
    reply = {result: 'error', message: 'the server is not answering; the page reconnects when it is back'};
    lost();
  }
  const shown = $('reply');
  shown.className = reply.result;
  shown.textContent = reply.result === 'failed'
      ? `\u2717 ${reply.line}: expected ${reply.expected}, actual ${reply.actual}`
      : reply.result === 'refused' ? `refused: ${reply.message}`
      : reply.result === 'error' ? `error: ${reply.message}` : `\u2713 ${reply.line}`;
  return reply;
}
const runLine = (line) => send([['line', line]]);
const runWords = (...words) => send(words.map((word) => ['word', word]));

document.addEventListener('click', (event) => {
  const control = event.target.closest('[data-step],[data-line],[data-verb]');
  if (!control) return;
  if (control.dataset.step) runLine(control.dataset.step);
  else if (control.dataset.line) runLine(control.dataset.line);
  else runWords(...control.dataset.verb.split(' '), $('app-id').value);
});
$('countdown-set').onclick = () => runWords('alert', 'countdown', $('countdown').value);
$('countdown-start').onclick = () => runWords('countdown', $('countdown').value);
$('advance').onclick = () => runWords('advance', $('advance-by').value);
// The phone's clock set as its user sets it: the same steps a scenario writes.
$('date-set').onclick = () => runWords('device', 'date', $('date').value);
$('zone-set').onclick = () => runWords('device', 'timezone', $('zone').value);
$('run-free').onclick = () => runLine($('free-step').value);
// Enter in a box does what the button it names does.
document.addEventListener('keydown', (event) => {
  const box = event.target;
  if (event.key !== 'Enter' || event.isComposing || !box.dataset || !box.dataset.enter) return;
  event.preventDefault();
  $(box.dataset.enter).click();
});

function flagValue(key) { return state && state.file[key] === 'true'; }

// The settings panel, built once from PANEL (the server's grouping of the keys): a switch for a
// flag, a box for a value, a list for a family. Whatever is typed goes to `pane set` as it is: the
// server checks it with the one settings vocabulary and the reply says why when it refuses.
const el = (tag, props = {}, ...children) => {
  const element = Object.assign(document.createElement(tag), props);
  element.append(...children);
  return element;
};
const keyTag = (key) => el('code', {className: 'key'}, key);
// The ids the boxes had before the panel was grouped, kept so that links and habits still work.
const FAMILY_IDS = {
  'Silenced:': {list: 'silenced', box: 'silence-id', button: 'silence-add', verb: 'silence', what: 'app to silence'},
  'Allowed:': {list: 'allowed', box: 'allow-id', button: 'allow-add', verb: 'allow', what: 'caller to allow'},
  'inAppVesk:': {list: 'in-app', box: 'in-app-id', button: 'in-app-add', verb: 'add', what: 'app for in-app mode'},
};
const valueBoxes = [];  // [box, key, shown(text from the file)]
const families = [];    // [list, prefix]
const modeLists = [];   // lists of the modes' keys
// 1320 as 22:00; anything else as the file holds it.
const clockShown = (text) => /^\d+$/.test(text ?? '') && Number(text) < 1440
    ? `${String(Math.floor(text / 60)).padStart(2, '0')}:${String(text % 60).padStart(2, '0')}` : (text ?? '');
const DAY_NAMES = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
const daysShown = (text) => {
  if (!/^\d+$/.test(text ?? '') || Number(text) < 1 || Number(text) > 127) return text ?? '';
  const days = Number(text);
  if (days === 127) return 'every-day';
  if (days === 62) return 'weekdays';
  if (days === 65) return 'weekend';
  return DAY_NAMES.filter((name, day) => days & (1 << day)).join(',');
};

function buildSettings() {
  const groups = $('settings-flags');
  for (const group of PANEL.groups) {
    // The group's switches first, in two columns, then its values and lists.
    const flags = el('div', {className: 'flags'});
    const section = el('section', {className: 'settings-group'}, el('h3', {}, group.title), flags);
    for (const option of group.options) {
      if (option.control === 'bool') {
        const box = el('input', {type: 'checkbox'});
        box.dataset.key = option.key;
        box.onchange = () => runWords('pane', 'set', option.key, box.checked ? 'true' : 'false');
        flags.append(el('label', {title: option.meaning}, box, el('span', {}, option.label, ' ', keyTag(option.key))));
        continue;
      }
      if (option.control === 'family') {
        const ids = FAMILY_IDS[option.key];
        const list = el('ul', {id: ids.list, className: 'family'});
        list.setAttribute('aria-label', `${option.label} (${option.key} keys)`);
        const box = el('input', {type: 'text', id: ids.box, placeholder: ids.what});
        box.setAttribute('aria-label', ids.what);
        box.dataset.enter = ids.button;
        const button = el('button', {id: ids.button}, ids.verb);
        button.onclick = () => runWords('pane', 'set', option.key + box.value, 'true');
        section.append(el('div', {className: 'family-title', title: option.meaning}, option.label, ' ', keyTag(option.key + '\u2026')),
                       list, el('div', {className: 'row'}, box, button));
        families.push([list, option.key]);
        continue;
      }
      if (option.control === 'mode') {
        // A mode's key as NAME/KEY and its value, checked by the vocabulary as KEY's own.
        const list = el('ul', {id: 'modes', className: 'family'});
        list.setAttribute('aria-label', `${option.label} (${option.key}NAME/KEY keys)`);
        const keyBox = el('input', {type: 'text', id: 'mode-key', placeholder: 'Sleep/hideLS'});
        keyBox.setAttribute('aria-label', "a mode's name and key, as NAME/KEY");
        const valueBox = el('input', {type: 'text', id: 'mode-value', className: 'short', placeholder: 'true'});
        valueBox.setAttribute('aria-label', 'its value');
        keyBox.dataset.enter = valueBox.dataset.enter = 'mode-set';
        const button = el('button', {id: 'mode-set'}, 'set');
        button.onclick = () => runWords('pane', 'set', option.key + keyBox.value, valueBox.value);
        section.append(el('div', {className: 'family-title', title: option.meaning}, option.label, ' ', keyTag(option.key + 'NAME/KEY')),
                       list, el('div', {className: 'row'}, keyBox, valueBox, button));
        modeLists.push(list);
        continue;
      }
      // A value: positionType keeps its old id.
      const id = option.key === 'positionType' ? 'position' : 'value-' + option.key;
      const box = el('input', {type: 'text', id, className: option.control === 'days' ? '' : 'short'});
      box.placeholder = option.control === 'clock' ? '22:00' : option.control === 'days' ? 'weekdays, mon,wed,fri' : '';
      box.dataset.enter = id + '-set';
      const button = el('button', {id: id + '-set'}, 'set');
      button.onclick = () => runWords('pane', 'set', option.key, box.value);
      const shown = option.control === 'clock' ? clockShown : option.control === 'days' ? daysShown : (text) => text ?? '';
      valueBoxes.push([box, option.key, shown]);
      section.append(el('div', {className: 'row', title: option.meaning},
                        el('label', {htmlFor: id}, option.label, ' ', keyTag(option.key)), box, button));
    }
    if (!flags.childElementCount) flags.remove();
    groups.append(section);
  }
}
buildSettings();

function renderFamily(list, prefix) {
  list.replaceChildren();
  for (const [key, value] of Object.entries(state.file)) {
    if (!key.startsWith(prefix)) continue;
    const box = el('input', {type: 'checkbox', checked: value === 'true'});
    box.onchange = () => runWords('pane', 'set', key, box.checked ? 'true' : 'false');
    const remove = el('button', {}, 'remove');
    remove.setAttribute('aria-label', 'remove ' + key);
    remove.onclick = () => runWords('pane', 'remove', key);
    list.append(el('li', {}, el('label', {}, box, key.slice(prefix.length)), remove));
  }
}

function renderModes(list) {
  list.replaceChildren();
  for (const [key, value] of Object.entries(state.file)) {
    if (!key.startsWith('mode:')) continue;
    const remove = el('button', {}, 'remove');
    remove.setAttribute('aria-label', 'remove ' + key);
    remove.onclick = () => runWords('pane', 'remove', key);
    list.append(el('li', {}, el('span', {}, `${key.slice(5)} = ${value}`), remove));
  }
}

// The downloads go through fetch, which carries the secret, and are saved from memory.
for (const link of [$('save'), $('trace')]) {
  link.onclick = async (event) => {
    event.preventDefault();
    let response;
    try {
      response = await request(link.getAttribute('href'));
    } catch {
      lost();
      return;
    }
    if (!response.ok) {
      $('reply').className = 'error';
      $('reply').textContent = `error: ${(await response.json()).message}`;
      return;
    }
    const saved = document.createElement('a');
    saved.href = URL.createObjectURL(await response.blob());
    saved.download = link.download;
    saved.click();
    setTimeout(() => URL.revokeObjectURL(saved.href), 60000);
  };
}

function renderSettings() {
  for (const box of $('settings-flags').querySelectorAll('input[data-key]')) box.checked = flagValue(box.dataset.key);
  for (const [box, key, shown] of valueBoxes)
    if (document.activeElement !== box) box.value = shown(state.file[key]);
  for (const [list, prefix] of families) renderFamily(list, prefix);
  for (const list of modeLists) renderModes(list);
  // What the tweak wrote, as it stands: read, never offered to change.
  const held = $('tweak-state');
  held.replaceChildren();
  for (const [key, value] of Object.entries(state.file))
    if (PANEL.state.some((stateKey) => stateKey.endsWith(':') ? key.startsWith(stateKey) : key === stateKey))
      held.append(el('li', {}, keyTag(key), ' ', value));
  if (!held.childElementCount) held.append(el('li', {}, 'nothing written yet'));
}

// The phone's sound, as a short tone, only when the user asked for it (a page that makes noise by
// itself is no one's friend) and only for a step that is new since the last drawing.
let audio = null;
function tone() {
  audio ??= new AudioContext();
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.frequency.value = 880;
  gain.gain.value = 0.08;
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start();
  oscillator.stop(audio.currentTime + 0.15);
}

function render(next) {
  const newStep = state !== null && next.version !== state.version;
  state = next;
  const focused = document.activeElement && document.activeElement.closest('#phone-host') && document.activeElement.dataset.step;
  $('phone-host').innerHTML = state.phone;
  // A phone button that was focused is drawn anew: the focus goes to its new drawing.
  if (focused) $('phone-host').querySelector(`[data-step="${CSS.escape(focused)}"]`)?.focus();
  $('details').innerHTML = state.details;
  $('device').textContent = 'device ' + state.device;
  $('device').title = state.device;
  const phone = $('phone-host').querySelector('.phone');
  const muted = phone && phone.dataset.ringer === 'muted';
  $('ringer').dataset.line = muted ? 'ringer unmute' : 'ringer mute';
  $('ringer').textContent = muted ? 'ringer: unmute' : 'ringer: mute';
  const playing = phone && phone.dataset.playback === 'playing';
  $('playback').dataset.line = playing ? 'playback stop' : 'playback start';
  $('playback').textContent = playing ? 'playback: stop' : 'playback: start';
  $('switch-tap').dataset.line = flagValue('isOrvessaActive') ? 'switch off' : 'switch on';
  $('switch-tap').textContent = flagValue('isOrvessaActive') ? 'switch: tap (off)' : 'switch: tap (on)';
  const steps = $('steps');
  steps.replaceChildren(...state.steps.map((step) => {
    const item = document.createElement('li');
    item.className = step.result;
    item.textContent = step.line;
    return item;
  }));
  steps.scrollTop = steps.scrollHeight;
  renderSettings();
  document.body.dataset.version = state.version;
  if (newStep && $('tone').checked && phone && phone.dataset.sound === 'yes') tone();
}

// Without the server the controls are off, and the page says so; they come back with it.
let answering = true;
let heard = 0;
function setConnected(live, text, shown = live ? 'live' : 'lost') {
  connected = live;
  answering = true;
  heard = performance.now();
  document.body.dataset.answering = 'yes';
  $('connection').textContent = text;
  $('connection').className = shown;
  for (const group of document.querySelectorAll('main fieldset')) group.disabled = !live;
  document.body.dataset.connected = live ? 'yes' : 'no';
}
const lost = () => setConnected(false, 'the server has stopped: the controls are off until it is back (reconnecting\u2026)');

// A server stopped (SIGSTOP) but not ended keeps its stream open and sends nothing. The stream
// brings an event at least every 2 s (the state, or "alive"): after 8 s without one the page says
// so, and the controls stay (a step sent waits for the server).
const kSilentFor = 8000;
function heardFromServer() {
  heard = performance.now();
  if (connected && !answering) setConnected(true, 'live');
}
setInterval(() => {
  if (!connected || !answering || performance.now() - heard < kSilentFor) return;
  answering = false;
  $('connection').textContent = 'the server is not answering (nothing heard for 8 s): steps wait for it';
  $('connection').className = 'silent';
  document.body.dataset.answering = 'no';
}, 1000);

let events = null;
setConnected(false, 'connecting\u2026', 'connecting');
function connect() {
  events?.close();
  events = new EventSource('/events?token=' + encodeURIComponent(secret));
  events.addEventListener('state', (event) => {
    render(JSON.parse(event.data));
    if (!connected) setConnected(true, 'live');
    heardFromServer();
  });
  events.addEventListener('alive', heardFromServer);
  events.onerror = () => {
    lost();
    // A stream the browser gave up on (the server answered with an error, as a restarted server
    // does until its page's address is opened again) is tried again here; others retry by themselves.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
  };
}
connect();
