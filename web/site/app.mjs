// SPDX-License-Identifier: GPL-3.0-or-later
// The page: the window's log, editor pages, commands, link icon, update
// question and progress, over the core in WebAssembly. `?simulate` runs the
// built-in emulated adapter and servo, `?simulate=URL` a scenario file of
// this site.
import { loadCore } from './core.mjs';
import { markTurn, turnTaken, yieldTurn } from './sleep.mjs';
import { WebHidPort } from './webhid.mjs';

// The command column, from the core's command table: only keys that reach
// the page (Ctrl+T opens a tab, Ctrl+Q may quit the browser, Alt+D, Alt+E and
// Alt+F are Chromium's).
let commands = [];
const SETTINGS_KEY = 'servoprog.settings';

const $ = (id) => document.getElementById(id);
// `refused`: the start was refused (a bad scenario or settings text) and
// the core was never set up: the page shows the error, and nothing calls in.
const page = { core: null, port: null, ready: null, updating: false, linked: false, closed: false, refused: false,
               buttonState: new Map(), pendingSave: null, tempFiles: [], errors: [] };
window.servoprogPage = page;

// ---- What the window shows --------------------------------------------------

const log = $('cxm1');
function logLine(text) {
  flushOwed();
  const div = document.createElement('div');
  div.textContent = text;
  log.append(div);
  log.scrollTop = log.scrollHeight;
}

// An update replaces the log's last line and moves the progress bar once per
// script line; the panel takes them once per call of steps (a frame's worth,
// 16 ms), as the window repaints at most once a frame, and without asking
// for a frame of its own. What is owed is shown before any other change to
// the log, before a question or a file picker, and at the end of the run.
const owed = { line: null, progress: null };
function flushOwed() {
  if (owed.line !== null) {
    const line = owed.line;
    owed.line = null;
    if (log.lastElementChild) log.lastElementChild.textContent = line;
    else logLine(line);
  }
  if (owed.progress !== null) {
    showProgress(owed.progress);
    owed.progress = null;
  }
}
function owe(what, value) {
  owed[what] = value;
}

function showError(message) {
  page.errors.push(message);
  $('errorText').textContent = message;
  if (!$('errorBox').open) $('errorBox').showModal();
}
$('errorOk').addEventListener('click', () => $('errorBox').close());

function safeName(name) {
  const base = String(name).split(/[\\/]/).pop().replace(/[^A-Za-z0-9._ -]/g, '_').replace(/^\.+/, '');
  return base || 'file';
}

// The dialog filter "desc|*.svo|desc|*.sfw" and its 1-based index: description and extension.
function filterEntry(filter, index) {
  const parts = filter.split('|');
  const i = Math.max(0, (index - 1) * 2);
  const pattern = parts[i + 1] || '*.*';
  const ext = pattern.startsWith('*.') && pattern !== '*.*' ? pattern.slice(1) : '';
  return { description: parts[i] || 'Files', ext };
}

function pickFile(ext) {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    if (ext) input.accept = ext;
    input.addEventListener('change', () => resolve(input.files[0] || null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

function writeTemp(name, bytes) {
  const fs = page.core.m.FS;
  fs.mkdirTree('/files');
  const path = `/files/${safeName(name)}`;
  fs.writeFile(path, bytes);
  page.tempFiles.push(path);
  return path;
}

function removeTempFiles() {
  const fs = page.core.m.FS;
  for (const path of page.tempFiles.splice(0)) {
    try { fs.unlink(path); } catch { /* already gone */ }
  }
}

async function askFile(save, filter, index) {
  flushOwed();
  const { description, ext } = filterEntry(filter, index);
  if (!save) {
    const file = await pickFile(ext);
    if (!file) return null;
    return writeTemp(file.name, new Uint8Array(await file.arrayBuffer()));
  }
  let name = `servo${ext || '.svo'}`;
  let handle = null;
  if (window.showSaveFilePicker) {
    try {
      handle = await window.showSaveFilePicker({
        suggestedName: name,
        types: ext ? [{ description, accept: { 'application/octet-stream': [ext] } }] : undefined,
      });
      name = handle.name;
    } catch {
      return null; // cancelled
    }
  }
  page.core.m.FS.mkdirTree('/files/save');
  const path = `/files/save/${safeName(name)}`;
  page.pendingSave = { path, handle, name: safeName(name) };
  return path;
}

// After Save: the file the core wrote goes to the chosen file or a download.
async function flushSave() {
  const pending = page.pendingSave;
  page.pendingSave = null;
  if (!pending) return;
  const fs = page.core.m.FS;
  let bytes;
  try {
    bytes = fs.readFile(pending.path);
    fs.unlink(pending.path);
  } catch {
    return; // the core refused or failed, and said so
  }
  if (pending.handle) {
    const w = await pending.handle.createWritable();
    await w.write(bytes);
    await w.close();
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = pending.name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function askConfirmation(question) {
  flushOwed();
  const dialog = $('TForm2');
  $('TForm2Text').textContent = question;
  return new Promise((resolve) => {
    let answer = 2; // closed unanswered
    const done = () => {
      $('TForm2Yes').removeEventListener('click', yes);
      $('TForm2No').removeEventListener('click', no);
      resolve(answer);
    };
    const yes = () => { answer = 0; dialog.close(); };
    const no = () => { answer = 1; dialog.close(); };
    $('TForm2Yes').addEventListener('click', yes);
    $('TForm2No').addEventListener('click', no);
    dialog.addEventListener('close', done, { once: true });
    dialog.showModal();
    $('TForm2Yes').focus();
  });
}

let pollTimer = null;
const handlers = {
  logAppended: (line) => logLine(line),
  logCleared: () => { owed.line = null; flushOwed(); log.replaceChildren(); },
  logLastReplaced: (line) => {
    if (page.updating) {
      // Most script lines leave the percentage as it was: no frame for those.
      if (owed.line === null && log.lastElementChild?.textContent === line) return;
      owe('line', line);
    }
    else if (log.lastElementChild) { flushOwed(); log.lastElementChild.textContent = line; }
    else logLine(line);
  },
  labelChanged: (name, text) => { if ($(name)) $(name).textContent = text; },
  linkState: (connected) => {
    $('imgConn').hidden = !connected;
    $('imgNoConn').hidden = connected;
    page.linked = connected;
    showPick();
  },
  pollTimer: (running) => {
    if (running && !pollTimer) pollTimer = setInterval(tick, page.core.pollPeriodMs());
    if (!running && pollTimer) { clearInterval(pollTimer); pollTimer = null; }
  },
  closeWindow: () => closePage(),
  openUrl: (url) => { window.open(url, '_blank', 'noopener'); },
  showError,
  warning: (message) => console.warn(message),
  activePage: () => {},
  buttonEnabled: (name, enabled) => { page.buttonState.set(name, enabled); applyButtons(); },
  updateRunning: (running) => {
    flushOwed();
    page.updating = running;
    $('pbUpdate').hidden = !running;
    if (running) setProgress(0, 1);
    applyButtons();
    applyEditorLock();
  },
  updateProgress: (done, total) => setProgress(done, total),
};

// "Choose the adapter…" while no adapter is announced (none granted, none
// plugged in, or one that did not answer its first-use check).
function showPick() {
  if (page.port) page.port.announced = page.linked;
  $('pick').hidden = !page.port || page.linked || page.closed;
}

let progressShown = -1;
function setProgress(done, total) {
  const percent = total > 0 ? Math.floor((done * 100) / total) : 0;
  if (percent === progressShown && owed.progress === null) return;
  owe('progress', percent);
}
function showProgress(percent) {
  if (percent === progressShown) return;
  progressShown = percent;
  // A transform, not a width: the bar moves without a layout.
  $('pbUpdate').firstElementChild.style.transform = `scaleX(${percent / 100})`;
  $('pbUpdate').setAttribute('aria-valuenow', String(percent));
}

const view = {
  call: (method, args) => handlers[method](...args),
  askConfirmation,
  askFile,
};

// ---- The editor, from the core's control table ---------------------------

const controls = new Map(); // name -> { row, el, group, slider (a track bar's label) }

// A spin box's suffix as the table gives it: what the box holds, the unit.
const SPIN_UNITS = { '%': ['power', '%'], S: ['time', 's'] };
const captionName = (text) => text.split(':')[0].trim();

// A track bar is named by its label's caption and gives its value as the
// label says it: "PWM Power: 39.2 %" is "PWM Power", "39.2 %".
function describeSlider(label, slider) {
  const text = label.textContent;
  const colon = text.indexOf(':');
  slider.setAttribute('aria-label', captionName(text) || label.id);
  if (colon >= 0 && text.slice(colon + 1).trim()) slider.setAttribute('aria-valuetext', text.slice(colon + 1).trim());
  else slider.removeAttribute('aria-valuetext');
}

function buildEditor(table) {
  for (const container of document.querySelectorAll('.editor')) {
    const left = document.createElement('div');
    const right = document.createElement('div');
    container.append(left, right);
    let captionFor = null;
    let group = null;
    for (const row of table.filter((r) => r.page === container.dataset.page)) {
      let el;
      if (row.kind === 'track_bar') {
        group = document.createElement('div');
        group.className = 'control';
        el = document.createElement('input');
        el.type = 'range';
        el.min = row.min;
        el.max = row.max;
        el.step = 1;
        el.addEventListener('input', () => setControl(row.name, el.value));
        group.append(el);
        left.append(group);
        captionFor = { group, el };
      } else if (row.kind === 'label') {
        el = document.createElement('span');
        el.className = 'caption';
        el.id = `${row.name}`;
        el.dataset.caption = row.text;
        if (captionFor) {
          captionFor.group.insertBefore(el, captionFor.el);
          controls.set(row.name, { row, el, group: null, slider: captionFor.el });
          captionFor = null;
          continue;
        }
        group = document.createElement('div');
        group.className = 'control spin';
        group.append(el);
        right.append(group);
      } else if (row.kind === 'check_box') {
        captionFor = null;
        group = document.createElement('div');
        group.className = 'control check';
        el = document.createElement('input');
        el.type = 'checkbox';
        el.id = `${row.name}`;
        const label = document.createElement('label');
        label.htmlFor = el.id;
        label.textContent = row.text;
        el.addEventListener('change', () => setControl(row.name, el.checked ? '1' : '0'));
        group.append(el, label);
        right.append(group);
      } else if (row.kind === 'spin_box') {
        captionFor = null;
        el = document.createElement('input');
        el.type = 'number';
        el.min = row.min;
        el.max = row.max;
        el.step = row.increment;
        el.id = row.name;
        const suffix = document.createElement('span');
        suffix.className = 'unit';
        suffix.textContent = row.suffix.trim();
        suffix.setAttribute('aria-hidden', 'true');
        const caption = group && group.querySelector('.caption');
        // "Level 1 power (%)", "Level 1 time (s)": the row's caption is shown
        // once for both boxes, so each box names what it holds and its unit.
        const [what, unit] = SPIN_UNITS[suffix.textContent] || ['', suffix.textContent];
        const name = [caption ? captionName(caption.dataset.caption) : row.name, what].filter(Boolean).join(' ');
        el.setAttribute('aria-label', unit ? `${name} (${unit})` : name);
        el.addEventListener('change', () => setControl(row.name, el.value));
        el.addEventListener('input', () => placeUnit(el));
        // The window's spin box: the unit inside the box, after the value.
        const box = document.createElement('span');
        box.className = 'box';
        box.append(el, suffix);
        (group || right).append(box);
      } else if (row.kind === 'combo_box') {
        captionFor = null;
        el = document.createElement('select');
        el.id = row.name;
        row.items.forEach((text, i) => el.add(new Option(text, String(i))));
        const caption = group && group.querySelector('.caption');
        if (caption) {
          el.setAttribute('aria-labelledby', caption.id);
          group.classList.remove('spin');
        }
        el.addEventListener('change', () => setControl(row.name, String(el.selectedIndex)));
        (group || right).append(el);
      }
      if (!el.id) el.id = row.name;
      el.dataset.kind = row.kind;
      controls.set(row.name, { row, el, group: row.kind === 'label' ? group : group });
    }
  }
}

// A spin box's unit follows its value's text, as in the window's box.
const measure = document.createElement('canvas').getContext('2d');
function placeUnit(input) {
  const style = getComputedStyle(input);
  measure.font = style.font;
  const left = parseFloat(style.paddingLeft) + measure.measureText(input.value).width;
  input.nextElementSibling.style.left = `${Math.ceil(left + 4)}px`;
}

function setControl(name, text) {
  page.core.enqueue((m) => m.ccall('sp_set_control', 'number', ['string', 'string'], [name, String(text)]));
}

function refresh() {
  if (!page.core || page.core.busy || page.refused) return;
  const state = page.core.state();
  if (!state) return;
  for (const [name, c] of Object.entries(state.controls)) {
    const entry = controls.get(name);
    if (!entry) continue;
    const { el, row } = entry;
    if (row.kind === 'label') {
      el.textContent = c.value;
      if (entry.slider) describeSlider(el, entry.slider);
    }
    else if (row.kind === 'check_box') el.checked = c.value;
    else if (row.kind === 'combo_box') el.selectedIndex = c.value;
    else if (row.kind === 'spin_box') {
      // The number as the box shows it, without its suffix.
      const shown = c.display.slice(0, c.display.length - row.suffix.length);
      if (document.activeElement !== el && el.value !== shown) {
        el.value = shown;
        placeUnit(el);
      }
    }
    else el.value = c.value;
    el.dataset.enabled = c.enabled ? '1' : '0';
    const hideTarget = row.kind === 'track_bar' || row.kind === 'spin_box' ? el.parentElement : el;
    hideTarget.hidden = !c.visible;
    if (row.kind === 'check_box') el.parentElement.hidden = !c.visible;
  }
  for (const [name, text] of Object.entries(state.labels)) if ($(name)) $(name).textContent = text;
  $('cxtbsht1').hidden = state.page !== 'cxtbsht1';
  $('cxtbsht4').hidden = state.page !== 'cxtbsht4';
  page.buttonState.set('vgcrnrbtnCornerButton9', state.default_enabled);
  applyButtons();
  applyEditorLock();
}

function applyEditorLock() {
  for (const { el, row } of controls.values()) {
    if (row.kind === 'label') continue;
    el.disabled = page.updating || page.refused || el.dataset.enabled === '0';
  }
}

// ---- Commands --------------------------------------------------------------

function applyButtons() {
  for (const { name } of commands) {
    const button = $(name);
    if (button) button.disabled = page.updating || page.refused || page.buttonState.get(name) === false;
  }
}

async function runUpdate() {
  await page.core.enqueue(async (m) => {
    await m.ccall('sp_begin_update', null, [], [], { async: true });
    // Steps for up to a frame at a time, then what they owe the log and the
    // bar, and a turn to paint and answer, unless the steps' own waits (the
    // device's replies, its pauses) gave the event loop its turns already.
    for (;;) {
      markTurn();
      const more = await m.ccall('sp_step_update', 'number', ['number'], [16], { async: true });
      flushOwed();
      if (!more) break;
      if (!turnTaken()) await yieldTurn();
    }
  });
  removeTempFiles();
}

// After a command whose run disabled the buttons or opened a picker or a
// question, focus is back on the command that started it, unless the user
// has put it somewhere else meanwhile.
function returnFocus(button) {
  const at = document.activeElement;
  if (page.closed || !button || button.disabled) return;
  // Lost: on the body, or on an element no longer shown (the closed
  // question's answer).
  const lost = !at || at === document.body || at.getClientRects().length === 0;
  if (lost || at === button) button.focus();
}

async function command(name) {
  if (page.closed || page.refused || page.updating || $(name)?.disabled) return;
  if (name === 'vgcrnrbtnCornerButton5') {
    await runUpdate();
  } else {
    await page.core.call('sp_click', 'number', ['string'], [name]);
    removeTempFiles();
    if (name === 'vgcrnrbtnCornerButton4') await flushSave();
  }
  returnFocus($(name));
}

// A command's keys (letters), as written for people and for aria-keyshortcuts.
function commandKeys(ctrl, access) {
  const shown = [];
  const aria = [];
  if (ctrl) {
    shown.push(`Ctrl+${ctrl.toUpperCase()}`);
    aria.push(`Control+${ctrl.toUpperCase()}`);
  }
  shown.push(`Alt+${access.toUpperCase()}`);
  aria.push(`Alt+${access.toUpperCase()}`);
  return { shown, aria };
}

function buildCommands(table) {
  commands = table;
  const column = $('vgscn1');
  const list = $('keyList');
  for (const { name, caption, what, ctrl, access } of commands) {
    const keys = commandKeys(ctrl, access);
    const button = document.createElement('button');
    button.type = 'button';
    button.id = name;
    button.textContent = caption;
    button.title = `${what} (${keys.shown.join(', ')})`;
    button.accessKey = access.toLowerCase();
    button.setAttribute('aria-keyshortcuts', keys.aria.join(' '));
    button.addEventListener('click', () => command(name));
    column.append(button);
    const term = document.createElement('dt');
    term.textContent = caption;
    const detail = document.createElement('dd');
    detail.textContent = keys.shown.join(' or ');
    list.append(term, detail);
  }
  document.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    const entry = commands.find((c) => c.ctrl && c.ctrl.toLowerCase() === e.key.toLowerCase());
    if (!entry) return;
    e.preventDefault();
    command(entry.name);
  });
  for (const link of ['img7', 'Image1', 'img8']) {
    $(link).addEventListener('click', (e) => {
      e.preventDefault();
      if (!page.refused) page.core.call('sp_click', 'number', ['string'], [link]);
    });
  }
}

// ---- Exit ------------------------------------------------------------------

// A tab cannot close itself: Exit stops the timers, gives the adapter back
// (the core checks it in, the page closes its WebHID device) and shows the
// closed state with a way back. An installed app's own window closes.
let eventsTimer = null;
function closePage() {
  if (page.closed) return;
  page.closed = true;
  handlers.pollTimer(false);
  clearInterval(eventsTimer);
  eventsTimer = null;
  page.port?.stop();
  page.core.enqueue(async (m) => {
    m.ccall('sp_destroy', null, [], []);
    await page.port?.closeAll();
  });
  $('Form1').hidden = true;
  $('closed').hidden = false;
  $('reopen').focus();
  if (window.matchMedia?.('(display-mode: standalone)').matches) window.close();
}
$('reopen').addEventListener('click', () => location.reload());

// ---- Timers ----------------------------------------------------------------

// The poll timer (the core's poll period) drops a tick while a call is under way, as a
// busy window does; device notifications are taken between calls.
function tick() {
  if (page.core.busy || page.closed) return;
  page.core.call('sp_tick');
}
function takeEvents() {
  if (page.core.busy || page.closed) return;
  page.core.call('sp_process_events');
}

// ---- Start -----------------------------------------------------------------

async function scenarioFrom(params) {
  const given = params.get('simulate');
  if (!given) return { text: '', name: '' };
  const url = new URL(given, location.href);
  // Only this site's own files: the page reaches nothing else.
  if (url.origin !== location.origin) throw new Error(`${given}: not a file of this site`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${given}: ${response.status} ${response.statusText}`);
  return { text: await response.text(), name: url.pathname.split('/').pop() };
}

async function start() {
  const params = new URLSearchParams(location.search);
  const simulate = params.has('simulate');
  const core = await loadCore(view);
  page.core = core;
  core.onIdle = () => queueMicrotask(refresh);
  // The commands and the editor pages; only between calls into the core.
  const build = () => {
    buildCommands(core.commandTable());
    buildEditor(core.editorTable());
  };
  // A start refused: the commands and the editor are shown, disabled, under
  // the error line.
  const refuse = (message) => {
    page.refused = true;
    build();
    applyButtons();
    applyEditorLock();
    logLine(`Error: ${message}`);
  };

  let scenario = { text: '', name: '' };
  try {
    if (simulate) scenario = await scenarioFrom(params);
  } catch (err) {
    refuse(err.message);
    return;
  }
  const settings = localStorage.getItem(SETTINGS_KEY) || '';
  // 1: the emulator; 0: the adapter over WebHID; 2: no WebHID, the offline .svo editor.
  const mode = simulate ? 1 : navigator.hid ? 0 : 2;
  const error = core.m.ccall('sp_init', 'string', ['number', 'string', 'string', 'string'],
    [mode, scenario.text, scenario.name, settings]);
  if (error) {
    refuse(error);
    return;
  }
  if (!simulate) {
    if (navigator.hid) {
      page.port = new WebHidPort(navigator.hid, core);
      core.m.servoprogHid = page.port;
      showPick();
      $('pickAdapter').addEventListener('click', () => page.port.request().catch((e) => console.warn(e)));
    } else {
      $('nowebhid').hidden = false;
      $('nowebhid').textContent =
        'This browser has no WebHID, so it cannot reach the adapter: the emulator (?simulate) and the .svo editor still work.';
    }
  }
  // The adapter's first-use check goes first; the commands and the editor
  // are built while the core waits out its first poll period, so they never
  // delay the first servo check.
  await core.call('sp_start');
  if (page.port) await page.port.start();
  await core.call('sp_process_events');
  await core.enqueue(build);
  if (!page.closed) eventsTimer = setInterval(takeEvents, 100);
  refresh();
}

page.ready = start();

// The installable app: its files kept for offline use. The worker is
// registered a second after the page is up, once the first servo check (one
// poll period after the adapter's) is done, so that its copy of every file
// competes with neither. Only the site served over http(s) has one: the
// single file (no manifest, no sw.js beside it) registers none, and from
// file:// the browser would refuse it anyway.
const WORKER_DELAY_MS = 1000;
const hasWorker = /^https?:$/.test(location.protocol) && document.querySelector('link[rel="manifest"]') !== null;
if ('serviceWorker' in navigator && window.isSecureContext && hasWorker) {
  page.ready.finally(() => setTimeout(() => {
    navigator.serviceWorker.register('sw.js').catch((err) => console.warn(err));
  }, WORKER_DELAY_MS));
}
