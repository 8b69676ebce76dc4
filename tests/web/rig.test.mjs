// SPDX-License-Identifier: GPL-3.0-or-later
// The page on Chromium's own WebHID, against the hidraw rig's fake adapters:
// the browser enumerates and opens them through udev and hidraw as it would
// a real adapter, and the page runs as served (no ?simulate, no stand-in for
// navigator.hid). What the page leaves on the rig's servo is held against
// what the command line leaves on the emulator with the same scenario.
//   node --test tests/web/rig.test.mjs   (after ./scripts/web.sh --build-only and the desktop build)
// SERVOPROG_WEB_SITE: the built page; SERVOPROG_BIN: the command line;
// SERVOPROG_RIG: the rig (build/tests/rig/servoprog-hidraw-rig); CHROMIUM: the browser.
//
// Each rig run is one browser start (about 10 s), so the cases are grouped
// into a few runs. The browser is granted the adapters by policy inside a
// mount namespace of its own (tests/web/rig-chromium.sh).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

import { startServer } from '../../web/serve.mjs';
import { singleFileUrl } from './downloads.mjs';
import { DEFAULT, READ, UPF, WRITE, click, idle, logLines, record, runCliIn, setControl } from './page_helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const site = process.env.SERVOPROG_WEB_SITE || path.join(root, 'build-web/site');
const cli = path.resolve(process.env.SERVOPROG_BIN || path.join(root, 'build/src/main/servoprog'));
const rig = path.resolve(process.env.SERVOPROG_RIG || path.join(root, 'build/tests/rig/servoprog-hidraw-rig'));
const launcher = path.join(root, 'tests/web/rig-chromium.sh');
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';

let server;
let base;
let dir;
let policyDir;
let runs = 0;
// The single file's grant: a page opened from a file has the origin file://.
const fileOrigin = 'file:///';
const browsers = new Set(); // closed at the end, should a test fail before it closes its own

// Why the stage cannot run here, or '' when it can: the rig and the browser
// are there, and a private mount namespace can be had (root, or a user
// namespace of one's own).
function cannotRun() {
  if (!existsSync(rig)) return `no hidraw rig at ${rig} (is umockdev installed?)`;
  if (!existsSync(browserPath)) return `no browser at ${browserPath}`;
  if (!existsSync('/etc/chromium')) return 'no /etc/chromium to grant the adapters in';
  const userns = process.getuid() === 0 ? [] : ['-r'];
  try {
    execFileSync('unshare', [...userns, '-m', 'sh', '-c', 'mount --bind "$1" /etc/chromium', 'probe', tmpdir()],
      { stdio: 'pipe' });
  } catch (err) {
    return `no private mount namespace for the browser's policy (unshare ${[...userns, '-m'].join(' ')}: ${String(err.stderr).trim()})`;
  }
  return '';
}
const skip = cannotRun();
if (skip) console.log(`rig.test.mjs: skipped, ${skip}`);

function fixture(name, content) {
  writeFileSync(path.join(dir, name), content);
  return path.join(dir, name);
}

// The command line on the emulator: its final state (--sim-save) and stdout.
const runCli = (args, scenario) => runCliIn(cli, dir, args, scenario);

// One browser under the rig with `scenario`, the page open on the server.
// `close()` ends the browser, and with it the rig, and gives the rig's
// final state of every adapter (its --sim-save).
async function rigPage(scenario, { adapters = 1, reportIds = false, url = `${base}/` } = {}) {
  const n = ++runs;
  const file = fixture(`rig-${n}.json`, JSON.stringify(scenario));
  const saved = path.join(dir, `rig-${n}.state`);
  const args = ['--adapters', String(adapters), ...(reportIds ? ['--report-ids'] : []), '--sim-save', saved, file];
  const browser = await chromium.launch({
    executablePath: launcher,
    args: ['--no-sandbox', '--headless=new'],
    env: {
      ...process.env,
      SERVOPROG_RIG: rig,
      SERVOPROG_RIG_ARGS: args.join(' '),
      SERVOPROG_POLICY_DIR: policyDir,
      CHROMIUM: browserPath,
    },
  });
  browsers.add(browser);
  const page = await browser.newPage();
  page.on('pageerror', (err) => console.error('page error:', err));
  const started = performance.now();
  await page.goto(url);
  await page.evaluate(() => window.servoprogPage.ready);
  // Every line the log has shown, for lines a new log clears away at once.
  await page.evaluate(() => {
    const log = document.querySelector('#cxm1');
    window.seenLog = new Set();
    const note = () => { for (const d of log.children) window.seenLog.add(d.textContent); };
    note();
    new MutationObserver(note).observe(log, { childList: true, subtree: true, characterData: true });
  });
  return {
    page,
    started,
    async close() {
      browsers.delete(browser);
      await browser.close();
      const states = [];
      for (let k = 0; k < adapters; k++) {
        states.push(JSON.parse(readFileSync(k === 0 ? saved : `${saved}.${k}`, 'utf8')));
      }
      return states;
    },
  };
}

// Waits for a log line (a string), a line that starts so ({ startsWith }), or
// a log that has one line and not another ({ has, lacks }); on a timeout the
// log is in the error. `seen`: a line the log has shown since the page was up.
async function waitForLog(page, want, { seen = false } = {}) {
  try {
    await page.waitForFunction(([w, everShown]) => {
      const lines = everShown ? [...window.seenLog]
        : [...document.querySelectorAll('#cxm1 > div')].map((d) => d.textContent);
      if (typeof w === 'string') return lines.includes(w);
      if (w.startsWith) return lines.some((l) => l.startsWith(w.startsWith));
      return lines.includes(w.has) && !lines.includes(w.lacks);
    }, [want, seen], { timeout: 20000 });
  } catch (err) {
    err.message += `\nwaiting for ${JSON.stringify(want)}; the log:\n${(await logLines(page)).join('\n')}`;
    throw err;
  }
}

// A package made by the command line from `records` records of `fill`.
function makePackage(name, records, fill) {
  const lines = ['@0A1BXYZ', '$0000'];
  for (let k = 0; k < records; k++) lines.push(record(k * 16, Array.from({ length: 16 }, (_, i) => (k * 7 + i * fill + 1) & 0xff)));
  const plain = fixture(`${name}.txt`, lines.map((l) => `${l}\r\n`).join(''));
  const pkg = path.join(dir, name);
  execFileSync(cli, ['package', 'encrypt', plain, pkg]);
  return pkg;
}

// The update through the page: UPF, the package, the question answered.
async function update(page, pkg, answer) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${UPF}`)]);
  await chooser.setFiles(pkg);
  await page.waitForSelector('#TForm2[open]');
  await page.click(`#TForm2${answer}`);
}

before(() => {
  if (skip) return;
  dir = mkdtempSync(path.join(tmpdir(), 'servoprog-web-rig-'));
  return startServer(site, 0, '127.0.0.1').then((s) => {
    server = s;
    base = `http://127.0.0.1:${server.address().port}`;
    // The grant names this server's origin exactly, port included: Chromium
    // refuses a wildcard port as an invalid URL pattern.
    policyDir = path.join(dir, 'etc-chromium');
    mkdirSync(path.join(policyDir, 'policies/managed'), { recursive: true });
    writeFileSync(path.join(policyDir, 'policies/managed/servoprog-rig.json'), JSON.stringify({
      WebHidAllowDevicesForUrls: [{ devices: [{ vendor_id: 0x0471, product_id: 0x13aa }], urls: [base, fileOrigin] }],
    }));
  });
});

after(async () => {
  for (const browser of browsers) await browser.close();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// An unidentified module: the update asks first.
const askScenario = { servo: { version: [2, 0, 10], boot: { flashed_version: [3, 1, 0] } } };

// Where the stage cannot run, it says why once and is skipped.
const suite = skip ? describe.skip : describe;
suite('the page on WebHID through the hidraw rig', () => {
  test('announces the granted adapter and its servo by itself; Read, edits and Write leave the CLI\'s block', async () => {
    const run = await rigPage({});
    const { page } = run;
    await waitForLog(page, 'Adapter plug-in!');
    const adapterAt = performance.now() - run.started;
    await waitForLog(page, 'Servo plug-in!');
    console.log(`first load to "Servo plug-in!" through the rig: ${Math.round(performance.now() - run.started)} ms ` +
      `("Adapter plug-in!" at ${Math.round(adapterAt)} ms; load average ${loadavg()[0].toFixed(1)})`);
    assert.deepEqual((await logLines(page)).slice(0, 3), ['Info:USB Servo Programmer', 'Adapter plug-in!', 'Servo plug-in!']);
    await idle(page);
    assert.match(await page.textContent('#cxlblServoName'), /^Servo Name: SV 2020 *$/);
    assert.equal(await page.isVisible('#pickAdapter'), false);
    await click(page, READ);
    await waitForLog(page, 'Success read parameter!');
    const edit = { rztrAngle: '120', rztrNeutral: '-40', ckInv: '1', ckOLpro: '1', edtL1PWM: '55.5', cbbLostPPM: '1' };
    for (const [name, value] of Object.entries(edit)) await setControl(page, name, value);
    await click(page, WRITE);
    await waitForLog(page, 'Success write parameter!');
    const [state] = await run.close();
    const sets = Object.entries(edit).map(([k, v]) => `${k}=${v}`);
    assert.equal(state.servo.params, runCli(['read', 'set', ...sets, 'write']).state.servo.params);
  });

  // Numbered reports, and two adapters: the page uses the first and says so,
  // as the window does; Default restores the CLI's block on that one only.
  test('the single file, opened from file://, announces the granted adapter and its servo; Read', async () => {
    const run = await rigPage({}, { url: singleFileUrl() });
    const { page } = run;
    await waitForLog(page, 'Servo plug-in!');
    await idle(page);
    await click(page, READ);
    await waitForLog(page, 'Success read parameter!');
    await run.close();
  });

  test('two adapters with numbered reports: the first is used, the other left alone; Default', async () => {
    const changed = runCli(['read', 'set', 'rztrAngle=99', 'ckInv=1', 'write']).state.servo.params;
    const scenario = { servo: { params: changed } };
    const run = await rigPage(scenario, { adapters: 2, reportIds: true });
    const { page } = run;
    await waitForLog(page, 'Servo plug-in!');
    // WebHID gives no path or serial number: the page names the device by its own number.
    await waitForLog(page, 'Adapter ignored (only the first is used): webhid:2');
    await idle(page);
    await click(page, DEFAULT);
    await waitForLog(page, 'Success to default!');
    const ignored = (await logLines(page)).filter((l) => l.startsWith('Adapter ignored'));
    assert.equal(ignored.length, 1, ignored.join('\n'));
    const states = await run.close();
    const restored = runCli(['default'], fixture('changed.json', JSON.stringify(scenario))).state.servo.params;
    assert.notEqual(restored, changed);
    // One adapter's servo got the defaults; the other's kept its block.
    assert.deepEqual(states.map((s) => s.servo.params).sort(), [changed, restored].sort());
  });

  // The question answered No writes nothing; then Yes: the flash is the
  // CLI's for the Yes package alone (the No package is longer, so anything
  // it left would show).
  test('an update answered No, then one answered Yes: the CLI\'s flash', async () => {
    const scenario = fixture('ask.json', JSON.stringify(askScenario));
    const refused = makePackage('no.sfw', 8, 11);
    const taken = makePackage('yes.sfw', 6, 13);
    const run = await rigPage(askScenario);
    const { page } = run;
    await waitForLog(page, 'Adapter plug-in!');
    await idle(page);
    await update(page, refused, 'No');
    await waitForLog(page, 'Error 1032:Firmware upgrade is terminated.');
    await idle(page);
    await update(page, taken, 'Yes');
    await waitForLog(page, 'Success Update!');
    await idle(page);
    assert.equal(await page.isHidden('#pbUpdate'), true);
    const [state] = await run.close();
    assert.equal(state.servo.boot.flash, runCli(['update', taken, '--yes'], scenario).state.servo.boot.flash);
  });

  // The adapter goes as a boot packet goes out, and comes back a second later:
  // the page ends the update as the CLI does, and announces it again.
  test('an unplug in the middle of an update, and the adapter plugged in again', async () => {
    const unplugging = { ...askScenario, faults: [{ command: 130, report: 4, kind: 'unplug' }] };
    const scenario = fixture('unplug.json', JSON.stringify(unplugging));
    const pkg = makePackage('long.sfw', 8, 13);
    const run = await rigPage({ ...unplugging, hotplug: [{ at_ms: 1000, action: 'add' }] });
    const { page } = run;
    await waitForLog(page, 'Adapter plug-in!');
    await idle(page);
    await update(page, pkg, 'Yes');
    const theirs = runCli(['update', pkg, '--yes'], scenario);
    const exit = theirs.out.trim().split('\n').find((l) => l.startsWith('Error'));
    assert.ok(exit, theirs.out);
    await waitForLog(page, exit, { seen: true });
    await waitForLog(page, 'Adapter remove!', { seen: true });
    // Back: the arrival starts a new log, as in the window.
    await waitForLog(page, { has: 'Adapter plug-in!', lacks: 'Adapter remove!' });
    await idle(page);
    assert.equal(await page.isVisible('#imgConn'), true);
    // The flash holds what arrived before the unplug, as the CLI's does.
    const [state] = await run.close();
    assert.equal(state.servo.boot.flash, theirs.state.servo.boot.flash);
  });
});
