const $ = (id) => document.getElementById(id);
let state = null;

async function send(body) {
  let reply;
  try {
    const response = await fetch('/step', {method: 'POST', body: new URLSearchParams(body)});
    reply = await response.json();
  } catch (error) {
    reply = {result: 'error', message: String(error)};
  }
  const shown = $('reply');
  shown.className = reply.result;
  shown.textContent = reply.result === 'failed'
      ? `\u2717 ${reply.line}: expected ${reply.expected}, actual ${reply.actual}`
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
$('position-set').onclick = () => runWords('pane', 'set', 'positionType', $('position').value);
$('silence-add').onclick = () => runWords('pane', 'set', 'Silenced:' + $('silence-id').value, 'true');
$('run-free').onclick = () => runLine($('free-step').value);
$('free-step').addEventListener('keydown', (event) => { if (event.key === 'Enter') runLine($('free-step').value); });

function flagValue(key) { return state && state.file[key] === 'true'; }

function renderSettings() {
  const flags = $('settings-flags');
  if (!flags.childElementCount) {
    for (const key of FLAGS) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.key = key;
      box.onchange = () => runWords('pane', 'set', key, box.checked ? 'true' : 'false');
      label.append(box, key);
      flags.append(label);
    }
  }
  for (const box of flags.querySelectorAll('input')) box.checked = flagValue(box.dataset.key);
  if (document.activeElement !== $('position')) $('position').value = state.file.positionType ?? '';
  const silenced = $('silenced');
  silenced.replaceChildren();
  for (const [key, value] of Object.entries(state.file)) {
    if (!key.startsWith('Silenced:')) continue;
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = value === 'true';
    box.onchange = () => runWords('pane', 'set', key, box.checked ? 'true' : 'false');
    const remove = document.createElement('button');
    remove.textContent = 'remove';
    remove.onclick = () => runWords('pane', 'remove', key);
    label.append(box, key.slice('Silenced:'.length), remove);
    silenced.append(label);
  }
}

function render(next) {
  state = next;
  $('phone-host').innerHTML = state.phone;
  $('details').innerHTML = state.details;
  $('device').textContent = 'device ' + state.device;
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
}

function connect() {
  const events = new EventSource('/events');
  events.addEventListener('state', (event) => render(JSON.parse(event.data)));
  events.onopen = () => { $('connection').textContent = 'live'; $('connection').className = 'live'; };
  events.onerror = () => { $('connection').textContent = 'reconnecting\u2026'; $('connection').className = 'lost'; };
}
connect();
