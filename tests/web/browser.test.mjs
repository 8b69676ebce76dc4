// SPDX-License-Identifier: GPL-3.0-or-later
// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core, on the emulator (?simulate) and on a scripted stand-in
// for navigator.hid. What the page writes is held against what the command
// line writes on the same scenario and edits.
//   node --test tests/web/   (after ./scripts/web.sh --build-only and the desktop build)
// SERVOPROG_WEB_SITE: the built page (build-web/site), with the test module
// beside it (build-web/test, served under /test/); SERVOPROG_BIN: the
// command line (build/src/main/servoprog); CHROMIUM: the browser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

import { startServer } from '../../web/serve.mjs';
import { fromWire, numbersReports, toWire } from '../../web/site/webhid.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const site = process.env.SERVOPROG_WEB_SITE || path.join(root, 'build-web/site');
const testModule = path.join(site, '../test');
const cli = path.resolve(process.env.SERVOPROG_BIN || path.join(root, 'build/src/main/servoprog'));
const fakeHid = readFileSync(path.join(root, 'tests/web/fake_hid.js'), 'utf8');
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const vectors = JSON.parse(readFileSync(path.join(root, 'tests/cipher/aes_vectors.json'), 'utf8'));

let browser;
let server;
let base;
let dir;

function fixture(name, content) {
  writeFileSync(path.join(dir, name), content);
  return path.join(dir, name);
}

// The command line on the emulator: its final state (--sim-save) and stdout.
function runCli(args, scenario) {
  const saved = path.join(dir, `cli-${Math.random().toString(16).slice(2)}.json`);
  const sim = scenario ? `--simulate=${scenario}` : '--simulate';
  let out = '';
  try {
    out = execFileSync(cli, [sim, '--sim-save', saved, ...args], { cwd: dir, encoding: 'utf8' });
  } catch (err) {
    if (err.status !== 1) throw err;
    out = err.stdout; // exit 1 on a failed verb: its lines still count
  }
  return { state: JSON.parse(readFileSync(saved, 'utf8')), out };
}

// `savePicker`: a stand-in for the File System Access save picker, which
// records what the page writes (window.savePicker); otherwise there is no
// picker and Save ends in a download, which the test takes. `settings`: the
// text kept in the page's local storage.
async function openPage(query = '?simulate', { fake, noWebHid, savePicker, settings } = {}) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.on('pageerror', (err) => console.error('page error:', err));
  if (savePicker) {
    await page.addInitScript(() => {
      const picker = { asked: [], cancelNext: false, written: null, closed: false };
      window.savePicker = picker;
      window.showSaveFilePicker = async (options) => {
        picker.asked.push(JSON.parse(JSON.stringify(options)));
        if (picker.cancelNext) {
          picker.cancelNext = false;
          throw new DOMException('The user aborted a request.', 'AbortError');
        }
        return {
          name: 'mine.svo',
          createWritable: async () => {
            const chunks = [];
            return {
              write: async (data) => { chunks.push(...new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength)); },
              close: async () => { picker.written = chunks; picker.closed = true; },
            };
          },
        };
      };
    });
  } else {
    await page.addInitScript(() => { delete window.showSaveFilePicker; });
  }
  if (settings !== undefined) {
    await page.addInitScript((text) => { localStorage.setItem('servoprog.settings', text); }, settings);
  }
  if (noWebHid) {
    await page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'hid', { get: () => undefined, configurable: true });
    });
  }
  if (fake) {
    await page.addInitScript((o) => { window.__fakeHidOptions = o; }, fake);
    await page.addInitScript(fakeHid);
  }
  await page.goto(`${base}/${query}`);
  await page.evaluate(() => window.servoprogPage.ready);
  return page;
}

const logLines = (page) => page.$$eval('#cxm1 > div', (divs) => divs.map((d) => d.textContent));

async function waitForLog(page, line, count = 1) {
  await page.waitForFunction(
    ([l, n]) => [...document.querySelectorAll('#cxm1 > div')].filter((d) => d.textContent === l).length >= n,
    [line, count], { timeout: 15000 });
}

// Every queued call into the core has ended.
const idle = (page) => page.evaluate(async () => { await window.servoprogPage.core.tail; });

// The emulator's state, read between the core's calls.
const simState = (page) => page.evaluate(() =>
  window.servoprogPage.core.enqueue((m) => JSON.parse(m.ccall('sp_sim_state', 'string', [], []))));

async function click(page, id) {
  await page.click(`#${id}`);
  await idle(page);
}

// A control moved as a user moves it.
async function setControl(page, name, value) {
  const kind = await page.$eval(`#${name}`, (el) => el.dataset.kind);
  if (kind === 'check_box') await page.setChecked(`#${name}`, value === '1');
  else if (kind === 'combo_box') await page.selectOption(`#${name}`, value);
  else if (kind === 'track_bar') await page.fill(`#${name}`, value);
  else {
    await page.$eval(`#${name}`, (el, v) => {
      el.value = v;
      el.dispatchEvent(new Event('change'));
    }, value);
  }
  await idle(page);
}

// An access key as a keyboard gives it: Alt with the letter's key down and
// its character, which is where Chromium looks for access keys.
async function accessKey(page, letter) {
  const cdp = await page.context().newCDPSession(page);
  const key = { modifiers: 1, key: letter, code: `Key${letter.toUpperCase()}`, text: letter, unmodifiedText: letter,
                windowsVirtualKeyCode: letter.toUpperCase().charCodeAt(0) };
  for (const type of ['rawKeyDown', 'char', 'keyUp']) await cdp.send('Input.dispatchKeyEvent', { type, ...key });
  await cdp.detach();
}

// axe-core's WCAG 2.2 A and AA rules on the page as it is now: the
// violations, by rule and element.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

const READ = 'vgcrnrbtnCornerButton1';
const WRITE = 'vgcrnrbtnCornerButton2';
const OPEN = 'vgcrnrbtnCornerButton3';
const SAVE = 'vgcrnrbtnCornerButton4';
const UPF = 'vgcrnrbtnCornerButton5';
const DEFAULT = 'vgcrnrbtnCornerButton9';
const EXIT = 'vgcrnrbtnCornerButton6';

function record(address, data) {
  const hex = (v) => (v & 0xff).toString(16).toUpperCase().padStart(2, '0');
  let sum = data.length + (address >> 8) + (address & 0xff);
  let line = `:${hex(data.length)}${hex(address >> 8)}${hex(address)}00`;
  for (const b of data) {
    line += hex(b);
    sum += b;
  }
  return line + hex(0x100 - (sum & 0xff));
}

// A package made by the command line from script lines.
function makePackage(name, lines) {
  const plain = fixture(`${name}.txt`, lines.map((l) => `${l}\r\n`).join(''));
  const pkg = path.join(dir, name);
  execFileSync(cli, ['package', 'encrypt', plain, pkg]);
  return pkg;
}

function scriptLines(records) {
  const lines = ['@0A1BXYZ', '$0000'];
  for (let k = 0; k < records; k++) lines.push(record(k * 16, Array.from({ length: 16 }, (_, i) => (k * 7 + i * 13 + 1) & 0xff)));
  return lines;
}

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'servoprog-web-'));
  server = await startServer(site, 0, '127.0.0.1', { '/fixtures/': dir, '/test/': testModule });
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('the page on the emulator', () => {
  test('announces the adapter and the servo and shows its values', async () => {
    const page = await openPage('?simulate');
    await waitForLog(page, 'Servo plug-in!');
    const lines = await logLines(page);
    assert.ok(lines.includes('Adapter plug-in!'), lines.join('\n'));
    await idle(page);
    assert.match(await page.textContent('#cxlblServoName'), /^Servo Name: SV 2020 *$/);
    assert.equal(await page.inputValue('#rztrAngle'), '22');
    assert.equal(await page.textContent('#lbl2'), 'Servo Angle: 22');
    assert.equal(await page.isVisible('#imgConn'), true);
    await page.context().close();
  });

  // Each edit through the page's controls, then Write: the servo's block is
  // the one the command line's `set` and `write` leave.
  const edits = [
    { rztrAngle: '120' },
    { rztrNeutral: '-40', ckInv: '1' },
    { ckNB: '1', ckSoftStart: '0' },
    { ckOLpro: '1', edtL1PWM: '55.5', edtL2Time: '3.2' },
    { cbbLostPPM: '1', rztrDamping: '300', rztrPWM: '200', rztrSensi: '3' },
    { ckSSR: '1', rztrAngle: '255', edtL3PWM: '29' },
  ];
  for (const edit of edits) {
    test(`Read, edit ${JSON.stringify(edit)}, Write: the CLI's block`, async () => {
      const page = await openPage('?simulate');
      await waitForLog(page, 'Servo plug-in!');
      await click(page, READ);
      await waitForLog(page, 'Success read parameter!');
      for (const [name, value] of Object.entries(edit)) await setControl(page, name, value);
      await click(page, WRITE);
      await waitForLog(page, 'Success write parameter!');
      const ours = (await simState(page)).servo.params;
      const sets = Object.entries(edit).map(([k, v]) => `${k}=${v}`);
      const theirs = runCli(['read', 'set', ...sets, 'write']).state.servo.params;
      assert.equal(ours, theirs);
      await page.context().close();
    });
  }

  test('Default restores the block the CLI restores', async () => {
    const scenario = fixture('changed.json', JSON.stringify({ servo: { params: runCli(['read', 'set', 'rztrAngle=99', 'write']).state.servo.params } }));
    const page = await openPage('?simulate=/fixtures/changed.json');
    await waitForLog(page, 'Servo plug-in!');
    await click(page, DEFAULT);
    await waitForLog(page, 'Success to default!');
    assert.equal((await simState(page)).servo.params, runCli(['default'], scenario).state.servo.params);
    await page.context().close();
  });

  test('Save gives the CLI\'s file; Open fills the editor and Write sends it', async () => {
    const page = await openPage('?simulate');
    await waitForLog(page, 'Servo plug-in!');
    await setControl(page, 'rztrAngle', '77');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#${SAVE}`)]);
    const saved = path.join(dir, 'page.svo');
    await download.saveAs(saved);
    const cliSvo = path.join(dir, 'cli.svo');
    runCli(['set', 'rztrAngle=77', 'save', cliSvo]);
    assert.deepEqual(readFileSync(saved), readFileSync(cliSvo));

    // Open a file of other values, then write it.
    const other = path.join(dir, 'other.svo');
    runCli(['set', 'rztrAngle=140', 'ckInv=1', 'save', other]);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${OPEN}`)]);
    await chooser.setFiles(other);
    await idle(page);
    assert.equal(await page.inputValue('#rztrAngle'), '140');
    assert.equal(await page.isChecked('#ckInv'), true);
    await click(page, WRITE);
    await waitForLog(page, 'Success write parameter!');
    assert.equal((await simState(page)).servo.params, runCli(['open', other, 'write']).state.servo.params);
    await page.context().close();
  });

  test('Save through the file picker writes the CLI\'s file; a cancelled picker writes nothing', async () => {
    const page = await openPage('?simulate', { savePicker: true });
    await waitForLog(page, 'Servo plug-in!');
    await setControl(page, 'rztrNeutral', '-25');
    await page.evaluate(() => { window.savePicker.cancelNext = true; });
    await click(page, SAVE);
    assert.equal(await page.evaluate(() => window.savePicker.written), null);
    assert.deepEqual(await page.evaluate(() => window.servoprogPage.errors), []);

    await click(page, SAVE);
    await page.waitForFunction(() => window.savePicker.closed);
    const picker = await page.evaluate(() => window.savePicker);
    const cliSvo = path.join(dir, 'cli-picker.svo');
    runCli(['set', 'rztrNeutral=-25', 'save', cliSvo]);
    assert.deepEqual(Buffer.from(picker.written), readFileSync(cliSvo));
    assert.equal(picker.asked.length, 2);
    assert.equal(picker.asked[1].suggestedName, 'servo.svo');
    assert.deepEqual(picker.asked[1].types.map((t) => Object.values(t.accept).flat()), [['.svo']]);
    // The file the core wrote in the module's memory is gone once handed over.
    assert.deepEqual(await page.evaluate(() => window.servoprogPage.core.m.FS.readdir('/files/save')), ['.', '..']);
    await page.context().close();
  });

  // A scenario file the emulator refuses: the page says what is wrong with
  // it as the command line does, and sets nothing up.
  for (const [name, scenario] of [
    ['bad-field.json', { servo: { colour: 'red' } }],
    ['bad-range.json', { servo: { version: [2, 0, 999] } }],
  ]) {
    test(`a scenario file the emulator refuses: ${name}`, async () => {
      fixture(name, JSON.stringify(scenario));
      let message = '';
      try {
        execFileSync(cli, [`--simulate=${name}`, 'read'], { cwd: dir, encoding: 'utf8', stdio: 'pipe' });
      } catch (err) {
        message = err.stderr.split('\n').find((l) => l.includes(`${name}: `)) || err.stderr;
      }
      const expected = message.slice(message.indexOf(`${name}: `));
      assert.ok(expected.startsWith(`${name}: servo.`), message);
      const page = await openPage(`?simulate=/fixtures/${name}`);
      assert.deepEqual(await logLines(page), [`Error: ${expected}`]);
      await page.context().close();
    });
  }

  // The page's settings: the settings file's JSON in local storage, over the
  // desktop's defaults; a bad text is refused with the file's own error.
  const settingsCases = [
    { name: 'none kept: the page\'s own copy of the documentation', settings: undefined, opens: 'doc/README.md' },
    { name: 'a link of its own', settings: '{"url_site": "https://example.net/servos"}', opens: 'https://example.net/servos' },
    { name: 'a link that is no web address', settings: '{"url_site": "file:///etc/passwd"}', error: /url_site/ },
    { name: 'no JSON', settings: '{url_site', error: /^Error: settings/ },
  ];
  for (const c of settingsCases) {
    test(`settings from local storage: ${c.name}`, async () => {
      const page = await openPage('?simulate', { settings: c.settings });
      await page.evaluate(() => {
        window.opened = [];
        window.open = (url) => { window.opened.push(url); return null; };
      });
      if (c.error) {
        const lines = await logLines(page);
        assert.equal(lines.length, 1, lines.join('\n'));
        assert.match(lines[0], c.error);
        assert.match(lines[0], /^Error: /);
      } else {
        await waitForLog(page, 'Servo plug-in!');
        await page.click('#img7');
        await idle(page);
        assert.deepEqual(await page.evaluate(() => window.opened), [c.opens]);
      }
      await page.context().close();
    });
  }

  // An unidentified module: the update asks first.
  const askScenario = JSON.stringify({ servo: { version: [2, 0, 10], boot: { flashed_version: [3, 1, 0] } } });

  for (const answer of ['Yes', 'No']) {
    test(`an update whose question is answered ${answer}`, async () => {
      const scenario = fixture('ask.json', askScenario);
      const pkg = makePackage('ask.sfw', scriptLines(6));
      const page = await openPage('?simulate=/fixtures/ask.json');
      await waitForLog(page, 'Adapter plug-in!');
      await idle(page);
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${UPF}`)]);
      await chooser.setFiles(pkg);
      await page.waitForSelector('#TForm2[open]');
      assert.match(await page.textContent('#TForm2Text'), /XYZ/);
      await page.click(`#TForm2${answer}`);
      const cli = runCli(['update', pkg, answer === 'Yes' ? '--yes' : '--no'], scenario);
      const last = cli.out.trim().split('\n').pop();
      await waitForLog(page, last);
      await idle(page);
      const state = await simState(page);
      assert.equal(state.servo.boot.flash, cli.state.servo.boot.flash);
      assert.equal(await page.isHidden('#pbUpdate'), true);
      assert.equal(await page.isEnabled(`#${READ}`), true);
      // Focus is back on the command that started the update.
      assert.equal(await page.evaluate(() => document.activeElement?.id), UPF);
      if (answer === 'Yes') assert.equal(last, 'Success Update!');
      else assert.equal(last, 'Error 1032:Firmware upgrade is terminated.');
      await page.context().close();
    });
  }

  test('an unplug in the middle of an update', async () => {
    const scenario = fixture('unplug.json', JSON.stringify({
      ...JSON.parse(askScenario), faults: [{ command: 130, report: 4, kind: 'unplug' }],
    }));
    const pkg = makePackage('long.sfw', scriptLines(8));
    const page = await openPage('?simulate=/fixtures/unplug.json');
    await waitForLog(page, 'Adapter plug-in!');
    await idle(page);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${UPF}`)]);
    await chooser.setFiles(pkg);
    await page.waitForSelector('#TForm2[open]');
    await page.click('#TForm2Yes');
    const cli = runCli(['update', pkg, '--yes'], scenario);
    const cliLines = cli.out.trim().split('\n');
    const exit = cliLines.find((l) => l.startsWith('Error'));
    assert.ok(exit, cli.out);
    await waitForLog(page, exit);
    await waitForLog(page, 'Adapter remove!');
    await idle(page);
    assert.equal(await page.isVisible('#imgNoConn'), true);
    assert.equal(await page.isEnabled(`#${READ}`), true);
    await page.context().close();
  });
});

describe('keys, Exit and screen readers', () => {
  // Keys a browser keeps for itself (Chromium on Linux and Windows): they
  // never reach the page, or leave it.
  const browserKeys = ['Control+T', 'Control+N', 'Control+W', 'Control+Q', 'Alt+D', 'Alt+E', 'Alt+F'];

  test('the command keys: only keys that reach the page, listed on it, and each one works', async () => {
    const page = await openPage('?simulate');
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    const buttons = await page.$$eval('#vgscn1 button', (bs) => bs.map((b) => ({
      caption: b.textContent, title: b.title, access: b.accessKey, aria: b.getAttribute('aria-keyshortcuts'),
    })));
    const listed = await page.$$eval('#keyList dt', (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
    assert.equal(new Set(buttons.map((b) => b.access)).size, buttons.length);
    for (const b of buttons) {
      const keys = b.aria.split(' ');
      assert.ok(keys.includes(`Alt+${b.access.toUpperCase()}`), b.aria);
      for (const key of keys) assert.ok(!browserKeys.includes(key), `${b.caption}: ${key}`);
      const shown = keys.map((k) => k.replace('Control+', 'Ctrl+'));
      assert.ok(b.title.endsWith(`(${shown.join(', ')})`), b.title);
      assert.ok(listed.some(([caption, text]) => caption === b.caption && text === shown.join(' or ')), b.caption);
    }
    assert.equal(listed.length, buttons.length);

    // The keys themselves: Ctrl+R reads, Alt+T writes, Alt+L restores the defaults.
    await page.keyboard.press('Control+R');
    await waitForLog(page, 'Success read parameter!');
    await setControl(page, 'rztrAngle', '99');
    await accessKey(page, 't');
    await waitForLog(page, 'Success write parameter!');
    await idle(page);
    await accessKey(page, 'l');
    await waitForLog(page, 'Success to default!');
    await page.context().close();
  });

  test('the command column is built from the core\'s command table', async () => {
    const page = await openPage('?simulate');
    const table = await page.evaluate(() => window.servoprogPage.core.commandTable());
    const buttons = await page.$$eval('#vgscn1 button', (bs) => bs.map((b) => ({
      name: b.id, caption: b.textContent, title: b.title, access: b.accessKey, aria: b.getAttribute('aria-keyshortcuts'),
    })));
    assert.equal(buttons.length, 7);
    assert.deepEqual(buttons.map((b) => [b.name, b.caption]), table.map((c) => [c.name, c.caption]));
    for (const [i, c] of table.entries()) {
      const b = buttons[i];
      assert.ok(b.title.startsWith(`${c.what} (`), b.title);
      assert.equal(b.access, c.access.toLowerCase());
      const aria = [c.ctrl && `Control+${c.ctrl}`, `Alt+${c.access}`].filter(Boolean).join(' ');
      assert.equal(b.aria, aria);
    }
    await page.context().close();
  });

  test('the shipped module has no test exports; the test module is not on the page', async () => {
    const page = await openPage('?simulate');
    const exported = await page.evaluate(() => {
      const m = window.servoprogPage.core.m;
      return ['sp_aes_run', 'sp_decrypt_package', 'sp_bench_make_package', 'sp_bare_emulator', 'sp_bare_exchange',
        'sp_bare_state', 'sp_command_table'].filter((name) => typeof m[`_${name}`] === 'function');
    });
    assert.deepEqual(exported, ['sp_command_table']);
    const status = await page.evaluate(async () => (await fetch('servoprog_test.mjs', { method: 'HEAD' })).status);
    assert.equal(status, 404);
    await page.context().close();
  });

  test('Exit releases the adapter and shows the closed state; "Open again" comes back', async () => {
    const page = await openPage('', { fake: {} });
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    await click(page, EXIT);
    assert.equal(await page.isVisible('#closed'), true);
    assert.equal(await page.isHidden('#Form1'), true);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'reopen');
    assert.equal(await page.evaluate(() => window.fakeHid.device.opened), false);
    assert.equal(await page.evaluate(() => window.servoprogPage.port.rescanTimer), null);
    // Nothing more goes out, whatever the page is asked.
    const sent = await page.evaluate(() => window.fakeHid.sent.length);
    await page.keyboard.press('Control+R');
    await page.evaluate(() => window.servoprogPage.port.rescan());
    await idle(page);
    assert.equal(await page.evaluate(() => window.fakeHid.sent.length), sent);
    assert.deepEqual(await axeViolations(page), []);
    await Promise.all([page.waitForEvent('load'), page.click('#reopen')]);
    await page.evaluate(() => window.servoprogPage.ready);
    await waitForLog(page, 'Servo plug-in!');
    await page.context().close();
  });

  test('names, values, roles and target sizes', async () => {
    const page = await openPage('?simulate');
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    await setControl(page, 'ckOLpro', '1');
    for (const [id, name] of [['edtL1PWM', 'Level 1 power (%)'], ['edtL1Time', 'Level 1 time (s)'], ['edtL3Time', 'Level 3 time (s)']]) {
      assert.equal(await page.getByRole('spinbutton', { name, exact: true }).getAttribute('id'), id);
    }
    // Sliders: named by their caption, valued as their label says it.
    assert.equal(await page.getByRole('slider', { name: 'PWM Power', exact: true }).getAttribute('aria-valuetext'), '39.2 %');
    assert.equal(await page.getByRole('slider', { name: 'Sensitivity', exact: true }).getAttribute('aria-valuetext'), 'High');
    await setControl(page, 'rztrSensi', '3');
    assert.equal(await page.getAttribute('#rztrSensi', 'aria-valuetext'), 'Low');
    assert.equal(await page.getByRole('group', { name: 'Servo parameters' }).count(), 1);
    const small = await page.$$eval('input, select, button, [role=button], summary', (els) => els
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => ({ id: el.id || el.tagName, ...el.getBoundingClientRect().toJSON() }))
      .filter((r) => r.width < 24 || r.height < 24)
      .map((r) => `${r.id} ${r.width}x${r.height}`));
    assert.deepEqual(small, []);
    await page.click('#keys summary');
    assert.deepEqual(await axeViolations(page), []);
    await page.context().close();
  });
});

describe('the WebHID port', () => {
  for (const numbered of [true, false]) {
    test(`a ${numbered ? 'numbered' : 'unnumbered'} adapter: announced, read, unplugged, back`, async () => {
      const page = await openPage('', { fake: { numbered } });
      await waitForLog(page, 'Servo plug-in!');
      await click(page, READ);
      await waitForLog(page, 'Success read parameter!');
      const sent = await page.evaluate(() => window.fakeHid.sent);
      assert.ok(sent.length > 3);
      for (const s of sent) assert.deepEqual([s.reportId, s.length], [numbered ? 4 : 0, 63]);
      await page.evaluate(() => window.fakeHid.unplug());
      await waitForLog(page, 'Adapter remove!');
      // Back: the arrival starts a new log, as in the window.
      await page.evaluate(() => window.fakeHid.plug());
      await page.waitForFunction(() => {
        const lines = [...document.querySelectorAll('#cxm1 > div')].map((d) => d.textContent);
        return lines.includes('Adapter plug-in!') && !lines.includes('Adapter remove!');
      }, null, { timeout: 15000 });
      await page.context().close();
    });
  }

  test('the adapter is picked once with requestDevice on its ids', async () => {
    const page = await openPage('', { fake: { granted: false } });
    await idle(page);
    assert.equal((await logLines(page)).includes('Adapter plug-in!'), false);
    await page.click('#pickAdapter');
    await waitForLog(page, 'Adapter plug-in!');
    assert.deepEqual(await page.evaluate(() => window.fakeHid.requests),
      [{ filters: [{ vendorId: 0x0471, productId: 0x13aa }] }]);
    await page.context().close();
  });

  // The adapter's first arrival fails: it is tried again without a replug.
  test('an adapter that could not be opened is opened on a later rescan', async () => {
    const page = await openPage('', { fake: { openFailures: 2 } });
    await waitForLog(page, 'Adapter plug-in!');
    assert.equal(await page.evaluate(() => window.fakeHid.openFailures), 0);
    assert.deepEqual(await page.evaluate(() => window.servoprogPage.core.notes),
      ['The adapter cannot be opened: Failed to open the device.']);
    await page.context().close();
  });

  test('"Choose the adapter…" while no adapter is announced; a pick repeats a failed first-use check', async () => {
    // The first read of the adapter's memory (0x91) goes unanswered: the
    // adapter is held but silent, and only a pick can announce it again.
    const page = await openPage('', { fake: { scenario: JSON.stringify({ faults: [{ command: 145, report: 1, kind: 'timeout' }] }) } });
    await page.waitForFunction(() => window.fakeHid.sent.some((s) => s.command === 145));
    await idle(page);
    assert.equal((await logLines(page)).includes('Adapter plug-in!'), false);
    assert.equal(await page.isVisible('#pickAdapter'), true);
    await page.click('#pickAdapter');
    await waitForLog(page, 'Servo plug-in!');
    assert.equal(await page.isVisible('#pickAdapter'), false);
    assert.equal(await page.isVisible('#imgConn'), true);
    // Once announced, a pick (from the keyboard's reach: the button is gone) leaves it as it is.
    const sent = await page.evaluate(() => window.fakeHid.sent.filter((s) => s.command === 145).length);
    await page.evaluate(() => window.servoprogPage.port.request());
    await idle(page);
    assert.equal(await page.evaluate(() => window.fakeHid.sent.filter((s) => s.command === 145).length), sent);
    await page.evaluate(() => window.fakeHid.unplug());
    await waitForLog(page, 'Adapter remove!');
    assert.equal(await page.isVisible('#pickAdapter'), true);
    await page.context().close();
  });

  test('an unplug in the middle of a read ends it at once', async () => {
    // The adapter never answers the second report of the Read (the plug-in
    // read took reports 1 and 2): only the unplug can end the wait early.
    const page = await openPage('', { fake: { scenario: JSON.stringify({ faults: [{ command: 205, report: 4, kind: 'timeout' }] }) } });
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    await page.click(`#${READ}`);
    await page.waitForFunction(() => window.fakeHid.sent.filter((s) => s.command === 205).length >= 4);
    const t0 = Date.now();
    await page.evaluate(() => window.fakeHid.unplug());
    await waitForLog(page, 'Adapter remove!');
    assert.ok(Date.now() - t0 < 900, 'the pending read waited for its timeout');
    await page.context().close();
  });

  test('the wire mapping', () => {
    const report = Uint8Array.from({ length: 64 }, (_, i) => i + 4);
    assert.deepEqual(toWire(report, true), { reportId: 4, data: report.slice(1) });
    assert.deepEqual(toWire(report, false), { reportId: 0, data: report.slice(1) });
    const back = fromWire(4, new DataView(Uint8Array.of(9, 8, 7).buffer));
    assert.deepEqual([...back.slice(0, 5)], [4, 9, 8, 7, 0]);
    assert.equal(back.length, 64);
    assert.equal(numbersReports({ collections: [{ outputReports: [{ reportId: 0 }], children: [{ inputReports: [{ reportId: 2 }] }] }] }), true);
    assert.equal(numbersReports({ collections: [{ outputReports: [{ reportId: 0 }] }] }), false);
  });
});

describe('the page without WebHID and the cipher', () => {
  test('says so in one line, and still opens and saves files', async () => {
    const page = await openPage('', { noWebHid: true });
    assert.match(await page.textContent('#nowebhid'), /no WebHID/);
    const file = path.join(dir, 'offline.svo');
    runCli(['set', 'rztrAngle=150', 'save', file]);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${OPEN}`)]);
    await chooser.setFiles(file);
    await idle(page);
    assert.equal(await page.inputValue('#rztrAngle'), '150');
    await page.context().close();
  });

  test('the AES engine and the package cipher give the known answers', async () => {
    const page = await openPage('?simulate');
    // The engine and the cipher are the test module's, on the page's own AES library.
    const [failures, open] = await page.evaluate(async (v) => {
      const { makeAesEngines } = await import(new URL('aes_engine.mjs', location.href).href);
      const { default: create } = await import(new URL('/test/servoprog_test.mjs', location.href).href);
      const m = await create({ servoprogAes: makeAesEngines() });
      const bytes = (hex) => Uint8Array.from(hex.match(/../g).map((h) => parseInt(h, 16)));
      const put = (data) => { const p = m._malloc(Math.max(1, data.length)); m.HEAPU8.set(data, p); return p; };
      const hex = (a) => Array.from(a, (b) => b.toString(16).padStart(2, '0')).join('');
      const out = [];
      for (const e of v.engine) {
        for (const encrypt of [1, 0]) {
          const input = bytes(encrypt ? e.plain : e.cipher);
          const want = encrypt ? e.cipher : e.plain;
          const key = put(bytes(e.key));
          const iv = e.iv ? put(bytes(e.iv)) : 0;
          const inp = put(input);
          const outp = m._malloc(input.length);
          const ok = m.ccall('sp_aes_run', 'number', Array(8).fill('number'),
            [e.mode === 'cbc' ? 1 : 0, encrypt, key, bytes(e.key).length, iv, inp, outp, input.length]);
          const got = hex(m.HEAPU8.slice(outp, outp + input.length));
          if (ok !== 1 || got !== want) out.push(`${e.mode} ${e.key} ${encrypt}: ${got}`);
        }
      }
      for (const p of v.package) {
        const pkg = bytes(p.package);
        const key = bytes(p.key);
        const plain = m._malloc(pkg.length);
        const n = m.ccall('sp_decrypt_package', 'number', Array(6).fill('number'),
          [put(pkg), pkg.length, put(key), key.length, plain, pkg.length]);
        if (n < 0 || hex(m.HEAPU8.slice(plain, plain + n)) !== p.plain) out.push(`package: ${n}`);
      }
      return [out, m.servoprogAes.openCount()];
    }, vectors);
    assert.deepEqual(failures, []);
    assert.equal(open, 0);
    await page.context().close();
  });
});
