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
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

import { startServer } from '../../web/serve.mjs';
import { site, singleFileUrl, siteZip, version } from './downloads.mjs';
import { fromWire, numbersReports, toWire } from '../../web/site/webhid.mjs';
import {
  DEFAULT, EXIT, OPEN, READ, SAVE, UPF, WRITE, click, idle, logLines, record, runCliIn, setControl,
} from './page_helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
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
const runCli = (args, scenario) => runCliIn(cli, dir, args, scenario);

// `savePicker`: a stand-in for the File System Access save picker, which
// records what the page writes (window.savePicker); otherwise there is no
// picker and Save ends in a download, which the test takes. `settings`: the
// text kept in the page's local storage.
async function openPage(query = '?simulate', { fake, noWebHid, savePicker, settings, viewport } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...(viewport ? { viewport } : {}) });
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
  // A file:// address is taken as it is (the downloads, opened by double-click).
  await page.goto(query.startsWith('file:') ? query : `${base}/${query}`);
  await page.evaluate(() => window.servoprogPage.ready);
  return page;
}

async function waitForLog(page, line, count = 1) {
  await page.waitForFunction(
    ([l, n]) => [...document.querySelectorAll('#cxm1 > div')].filter((d) => d.textContent === l).length >= n,
    [line, count], { timeout: 15000 });
}

// The emulator's state, read between the core's calls.
const simState = (page) => page.evaluate(() =>
  window.servoprogPage.core.enqueue((m) => JSON.parse(m.ccall('sp_sim_state', 'string', [], []))));

// An access key as a keyboard gives it: Alt with the letter's key down and
// its character, which is where Chromium looks for access keys.
async function accessKey(page, letter) {
  const cdp = await page.context().newCDPSession(page);
  const key = { modifiers: 1, key: letter, code: `Key${letter.toUpperCase()}`, text: letter, unmodifiedText: letter,
                windowsVirtualKeyCode: letter.toUpperCase().charCodeAt(0) };
  for (const type of ['rawKeyDown', 'char', 'keyUp']) await cdp.send('Input.dispatchKeyEvent', { type, ...key });
  await cdp.detach();
}

// axe-core's WCAG 2.2 A and AA rules on the page as it is now, target-size
// (off in axe by default) among them: the violations, by rule and element.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
      rules: { 'target-size': { enabled: true } },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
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

  // A page whose start was refused (a bad scenario or settings text): every
  // command is disabled, the core's entry points called anyway do nothing and
  // answer at once, and the error line stays the only line.
  async function assertRefusedStart(page, lines) {
    const buttons = await page.$$eval('#vgscn1 button', (bs) => bs.map((b) => ({ name: b.id, disabled: b.disabled })));
    assert.ok(buttons.length > 0);
    assert.deepEqual(buttons.filter((b) => !b.disabled), []);
    assert.equal(await page.$eval('#rztrAngle', (el) => el.disabled), true);
    const answers = await page.evaluate(async (names) => {
      const { core } = window.servoprogPage;
      const out = [];
      for (const name of [...names, 'img7']) out.push(await core.call('sp_click', 'number', ['string'], [name]));
      for (const name of ['sp_start', 'sp_process_events', 'sp_tick', 'sp_begin_update']) await core.call(name);
      out.push(await core.call('sp_step_update', 'number', ['number'], [16]));
      out.push(await core.call('sp_set_control', 'number', ['string', 'string'], ['rztrAngle', '130']));
      out.push(core.state(), await core.call('sp_update_under_way', 'number'));
      await core.call('sp_destroy');
      return out;
    }, buttons.map((b) => b.name));
    assert.deepEqual(answers, [...buttons.map(() => 0), 0, 0, 1, null, 0]);
    assert.deepEqual(await logLines(page), lines);
  }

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
      await assertRefusedStart(page, [`Error: ${expected}`]);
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
        await assertRefusedStart(page, lines);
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

describe('the look at every width and in every state', () => {
  // What must be reachable: the commands, the links, the controls.
  const reachable = '#vgscn1 button, a, summary, input, select';

  // Where the page does not fit its width: what sticks out sideways, and the
  // title's text running into the header's picture (closer than 8 px).
  const misfits = (page) => page.evaluate((selector) => {
    const width = document.documentElement.clientWidth;
    const found = [];
    if (document.documentElement.scrollWidth > width) found.push(`page ${document.documentElement.scrollWidth} px wide`);
    for (const el of document.querySelectorAll(selector)) {
      if (el.getClientRects().length === 0) continue;
      const r = el.getBoundingClientRect();
      if (r.left < 0 || r.right > width) found.push(`${el.id || el.textContent} at ${r.left}-${r.right}`);
    }
    const box = document.querySelector('.adapter-picture').getBoundingClientRect();
    const picture = { left: box.left - 8, right: box.right + 8, top: box.top - 8, bottom: box.bottom + 8 };
    const text = document.createRange();
    text.selectNodeContents(document.querySelector('.title'));
    for (const r of text.getClientRects()) {
      if (r.left < picture.right && r.right > picture.left && r.top < picture.bottom && r.bottom > picture.top) {
        found.push(`title text at ${r.left}-${r.right} over the picture at ${picture.left}-${picture.right}`);
      }
    }
    return found;
  }, reachable);

  for (const viewport of [{ width: 390, height: 844 }, { width: 320, height: 640 }]) {
    test(`${viewport.width} CSS px wide: one column, everything reachable without sideways scrolling`, async () => {
      const page = await openPage('?simulate', { viewport });
      await waitForLog(page, 'Servo plug-in!');
      await idle(page);
      await setControl(page, 'ckOLpro', '1');
      await page.click('#keys summary');
      assert.deepEqual(await misfits(page), []);
      // Every command is in view once scrolled to, with no sideways move.
      for (const id of [READ, EXIT]) {
        await page.locator(`#${id}`).scrollIntoViewIfNeeded();
        assert.equal(await page.evaluate(() => window.scrollX), 0);
        assert.equal(await page.locator(`#${id}`).isVisible(), true);
      }
      // The question fits the screen too.
      await page.evaluate(() => {
        document.getElementById('TForm2Text').textContent = 'x '.repeat(200);
        document.getElementById('TForm2').showModal();
      });
      const dialog = await page.$eval('#TForm2', (d) => d.getBoundingClientRect().toJSON());
      assert.ok(dialog.left >= 0 && dialog.right <= viewport.width, JSON.stringify(dialog));
      await page.context().close();
    });
  }

  test('the window\'s width: the title beside the picture, nothing out of place', async () => {
    const page = await openPage('?simulate', { viewport: { width: 748, height: 635 } });
    await waitForLog(page, 'Servo plug-in!');
    assert.deepEqual(await misfits(page), []);
    const [title, picture] = await Promise.all(['.title', '.adapter-picture'].map((s) =>
      page.$eval(s, (el) => el.getBoundingClientRect().toJSON())));
    assert.ok(title.right <= picture.left && title.top < picture.bottom, `${JSON.stringify(title)} ${JSON.stringify(picture)}`);
    await page.context().close();
  });

  test('the reduced page at no axe violation', async () => {
    const scenario = fixture('reduced.json', JSON.stringify({ servo: { family: 4 } }));
    const page = await openPage(`?simulate=/fixtures/${path.basename(scenario)}`);
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    assert.equal(await page.isVisible('#cxtbsht4'), true);
    assert.deepEqual(await axeViolations(page), []);
    await page.context().close();
  });

  test('an update: the question and the run at no axe violation, and the bar moves nothing', async () => {
    fixture('ask-look.json', JSON.stringify({ servo: { version: [2, 0, 10], boot: { flashed_version: [3, 1, 0] } } }));
    const pkg = makePackage('look.sfw', scriptLines(6));
    const page = await openPage('?simulate=/fixtures/ask-look.json');
    await waitForLog(page, 'Adapter plug-in!');
    await idle(page);
    const places = () => page.$$eval(`#cxm1, #rzpnl1, #${READ}, #ckOLpro, footer`, (els) =>
      els.map((el) => { const r = el.getBoundingClientRect(); return `${el.id || el.tagName} ${r.left},${r.top}`; }));
    const before = await places();
    await page.evaluate(() => window.servoprogPage.core.enqueue((m) => m.ccall('sp_sim_set_latency', null, ['number'], [1])));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${UPF}`)]);
    await chooser.setFiles(pkg);
    await page.waitForSelector('#TForm2[open]');
    assert.deepEqual(await axeViolations(page), []);
    // The run is held at its next pause (the emulated device takes 1 ms an
    // exchange), with the bar shown.
    await page.evaluate(() => {
      const m = window.servoprogPage.core.m;
      const pause = m.servoprogSleep;
      window.releaseRun = null;
      const held = new Promise((resolve) => { window.releaseRun = resolve; });
      m.servoprogSleep = async (ms) => {
        window.runHeld = true;
        await held;
        m.servoprogSleep = pause;
        return pause(ms);
      };
    });
    await page.click('#TForm2Yes');
    await page.waitForFunction(() => window.runHeld);
    assert.equal(await page.isVisible('#pbUpdate'), true);
    assert.deepEqual(await places(), before);
    assert.deepEqual(await axeViolations(page), []);
    await page.evaluate(() => window.releaseRun());
    await waitForLog(page, 'Success Update!');
    await idle(page);
    assert.equal(await page.isHidden('#pbUpdate'), true);
    assert.deepEqual(await places(), before);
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

describe('what a user downloads', () => {
  // Records the page's service worker registrations (window.workerRegistered)
  // and lets the page's clock jump past the worker's delay without waiting.
  async function watchWorker(context) {
    await context.clock.install();
    await context.addInitScript(() => {
      window.workerRegistered = [];
      if (navigator.serviceWorker) {
        navigator.serviceWorker.register = async (url) => { window.workerRegistered.push(String(url)); return {}; };
      }
    });
  }

  // One page, opened from a file with the emulator: the same results as the
  // command line, from Read and Write to an update.
  test('the single file from file:// announces, reads, writes and updates as the CLI does', async () => {
    const page = await openPage(singleFileUrl('?simulate'));
    await waitForLog(page, 'Servo plug-in!');
    assert.ok((await logLines(page)).includes('Adapter plug-in!'));
    await click(page, READ);
    await waitForLog(page, 'Success read parameter!');
    await setControl(page, 'rztrAngle', '130');
    await setControl(page, 'ckInv', '1');
    await click(page, WRITE);
    await waitForLog(page, 'Success write parameter!');
    const cli = runCli(['read', 'set', 'rztrAngle=130', 'ckInv=1', 'write']);
    assert.equal((await simState(page)).servo.params, cli.state.servo.params);

    // A package for the emulated servo's own module: no question asked.
    const pkg = makePackage('single.sfw', ['@0A1Bsv2020', ...scriptLines(6).slice(1)]);
    const cliUpdate = runCli(['update', pkg]);
    assert.equal(cliUpdate.out.trim().split('\n').pop(), 'Success Update!', cliUpdate.out);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${UPF}`)]);
    await chooser.setFiles(pkg);
    await waitForLog(page, 'Success Update!');
    await idle(page);
    assert.equal((await simState(page)).servo.boot.flash, cliUpdate.state.servo.boot.flash);
    // Nothing of the page failed to load or was refused by its policy.
    assert.deepEqual(await page.evaluate(() => window.servoprogPage.errors), []);
    await page.context().close();
  });

  test('the single file says how long a file page keeps the adapter, loads nothing else and registers no worker', async () => {
    const context = await browser.newContext();
    await watchWorker(context);
    const page = await context.newPage();
    const requests = [];
    const refused = [];
    const complaints = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('console', (m) => {
      if (/Content Security Policy/.test(m.text())) refused.push(m.text());
      if (m.type() === 'warning' || m.type() === 'error') complaints.push(m.text());
    });
    await page.goto(singleFileUrl());
    await page.evaluate(() => window.servoprogPage.ready);
    await page.clock.fastForward(5000);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.deepEqual(await page.evaluate(() => window.workerRegistered), []);
    assert.deepEqual(complaints, []);
    assert.match(await page.textContent('#nowebhid'), /remembered until the browser closes/);
    assert.equal(await page.isVisible('#nowebhid'), true);
    assert.deepEqual(requests.filter((u) => !u.startsWith('data:')), [singleFileUrl()]);
    assert.deepEqual(refused, []);
    assert.equal(await page.title(), `servoprog ${version}`);
    await context.close();
  });

  test('the multi-file site opened as a file says what to do, in one line', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(site, 'index.html')).href);
    await page.waitForSelector('#nowebhid:not([hidden])');
    const line = await page.textContent('#nowebhid');
    assert.match(line, /^Opened as a file, this page cannot start/);
    assert.ok(line.includes(`servoprog-${version}.html`), line);
    // Served, it says nothing of the kind, and keeps its files with its worker.
    await watchWorker(context);
    await page.goto(`${base}/?simulate`);
    await page.evaluate(() => window.servoprogPage.ready);
    assert.equal(await page.isHidden('#nowebhid'), true);
    await page.clock.fastForward(5000);
    await page.waitForFunction(() => window.workerRegistered.length > 0);
    assert.deepEqual(await page.evaluate(() => window.workerRegistered), ['sw.js']);
    await context.close();
  });

  test('the site\'s zip holds the site under one folder and the hosting text', () => {
    const top = `servoprog-web-${version}/`;
    const listed = execFileSync('cmake', ['-E', 'tar', 'tf', siteZip()], { encoding: 'utf8' })
      .split('\n').filter((l) => l && !l.endsWith('/'));
    const sitesFiles = (d) => readdirSync(d, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? sitesFiles(path.join(d, e.name)) : [path.relative(site, path.join(d, e.name))]);
    assert.deepEqual(listed.sort(), sitesFiles(site).map((f) => top + f).sort());
    for (const f of ['index.html', 'servoprog.mjs', 'servoprog.wasm', 'HOSTING.txt', 'sw.js', 'doc/README.md']) {
      assert.ok(listed.includes(top + f), f);
    }
    // The hosting text: HTTPS, the two types and the udev rule the package installs.
    const hosting = readFileSync(path.join(site, 'HOSTING.txt'), 'utf8');
    for (const needed of ['https://', '.wasm  as  application/wasm', '.mjs   as  text/javascript']) {
      assert.ok(hosting.includes(needed), needed);
    }
    const rule = readFileSync(path.join(root, 'packaging/70-servoprog.rules'), 'utf8').split('\n').find((l) => l.startsWith('SUBSYSTEM'));
    assert.ok(hosting.includes(`'${rule}'`), rule);
  });
});
