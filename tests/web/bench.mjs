// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build's budgets, measured in headless chromium. Not a test:
// it prints figures (targets in docs/web.md).
//   node tests/web/bench.mjs [runs]      after ./scripts/web.sh --build-only
// 1. the compressed size of the module and the page's script (gzip -9, and brotli),
//    and of what users download (the single file, the site's zip);
// 2. first load of ?simulate to "Servo plug-in!", a fresh browser context each run;
// 3. a 64 KiB update (4,096 records of 16 bytes) through the emulator at 1 ms
//    per exchange: total against the device's own time, as bench/gui/update_bench does.
import { readFileSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import zlib from 'node:zlib';

import { startServer } from '../../web/serve.mjs';
import { singleFile, site, siteZip } from './downloads.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const runs = Number(process.argv[2] || 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The machine's load beside every figure: the time budgets mean little on a busy machine.
const load = () => `[load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}]`;

// 1. Size.
let raw = 0;
let gz = 0;
let br = 0;
// What the page loads: the WebAssembly, its one script (page.mjs, the site's
// other modules bundled) and the service worker; the separate modules beside
// them are not fetched by the page.
for (const file of ['servoprog.wasm', 'page.mjs', 'sw.js'].map((f) => path.join(site, f))) {
  const bytes = readFileSync(file);
  raw += bytes.length;
  gz += zlib.gzipSync(bytes, { level: 9 }).length;
  br += zlib.brotliCompressSync(bytes).length;
}
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`size: wasm+js ${kib(raw)}, gzip -9 ${kib(gz)}, brotli ${kib(br)} (budget 1.5 MB compressed) ${load()}`);
// What users download: the single file as a server sends it compressed, the zip as it is.
const single = readFileSync(singleFile());
console.log(`size: ${path.basename(singleFile())} ${kib(single.length)}, gzip -9 ${kib(zlib.gzipSync(single, { level: 9 }).length)}, ` +
  `brotli ${kib(zlib.brotliCompressSync(single).length)}; ${path.basename(siteZip())} ${kib(statSync(siteZip()).size)} ` +
  `(budget 1.5 MB compressed each) ${load()}`);

// The test module (its package maker) beside the site, under /test/.
const server = await startServer(site, 0, '127.0.0.1', { '/test/': path.join(site, '../test') });
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless=new'],
});

// 2. First load.
const loads = [];
const adapters = []; // "Adapter plug-in!": the rest is the poll period and the servo check
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      const log = document.getElementById('cxm1');
      const lines = log ? [...log.children].map((d) => d.textContent) : [];
      if (window.__adapter === undefined && lines.includes('Adapter plug-in!')) window.__adapter = performance.now();
      if (lines.includes('Servo plug-in!')) {
        window.__announced = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${base}/?simulate`);
  await page.waitForFunction(() => window.__announced !== undefined, null, { timeout: 20000 });
  loads.push(await page.evaluate(() => window.__announced));
  adapters.push(await page.evaluate(() => window.__adapter));
  await context.close();
}
console.log(`first load to "Servo plug-in!": median ${median(loads).toFixed(0)} ms, runs ${loads.map((x) => x.toFixed(0)).join(' ')} ms (budget: median ≤ 700 ms); "Adapter plug-in!" at median ${median(adapters).toFixed(0)} ms ${load()}`);

// 3. The update.
function record(address, data) {
  const hex = (v) => (v & 0xff).toString(16).toUpperCase().padStart(2, '0');
  let sum = data.length + (address >> 8) + (address & 0xff);
  let line = `:${hex(data.length)}${hex(address >> 8)}${hex(address)}00`;
  for (const b of data) { line += hex(b); sum += b; }
  return line + hex(0x100 - (sum & 0xff));
}
const lines = ['@0A1Bsv2020', '$00FF'];
for (let k = 0; k < 4096; k++) lines.push(record((k * 16) & 0xffff, Array.from({ length: 16 }, (_, i) => (k * 7 + i * 13 + 1) & 0xff)));
const script = lines.map((l) => `${l}\r\n`).join('');

const context = await browser.newContext();
const page = await context.newPage();
await page.goto(`${base}/?simulate`);
await page.evaluate(() => window.servoprogPage.ready);
await page.waitForFunction(() => [...document.querySelectorAll('#cxm1 > div')].some((d) => d.textContent === 'Servo plug-in!'));
const figures = await page.evaluate(async ({ script, latency }) => {
  const core = window.servoprogPage.core;
  const m = core.m;
  // The package, made by the core's own cipher (the test module's TXAes on
  // the page's AES library) and put into the page's file system.
  await core.tail;
  const { makeAesEngines } = await import(new URL('aes_engine.mjs', location.href).href);
  const { default: create } = await import(new URL('/test/servoprog_test.mjs', location.href).href);
  const t = await create({ servoprogAes: makeAesEngines() });
  t.FS.writeFile('/bench.txt', new TextEncoder().encode(script));
  // The package made from the plain script in JS with the page's engine would
  // duplicate the cipher; the core's own TXAes makes it instead.
  const made = t.ccall('sp_bench_make_package', 'number', ['string', 'string'], ['/bench.txt', '/bench.sfw']);
  if (made !== 1) return { error: 'package' };
  m.FS.writeFile('/bench.sfw', t.FS.readFile('/bench.sfw'));
  m.servoprogView.askFile = async () => '/bench.sfw';
  m.ccall('sp_sim_set_latency', null, ['number'], [latency]);
  const d0 = m.ccall('sp_sim_device_time_ms', 'number', [], []);
  const t0 = performance.now();
  document.getElementById('vgcrnrbtnCornerButton5').click();
  await new Promise((r) => setTimeout(r, 0));
  await core.tail;
  const total = performance.now() - t0;
  const device = m.ccall('sp_sim_device_time_ms', 'number', [], []) - d0;
  const log = [...document.querySelectorAll('#cxm1 > div')].map((d) => d.textContent);
  return { total, device, ok: log.includes('Success Update!') };
}, { script, latency: 1 });
await context.close();
if (figures.error || !figures.ok) {
  console.log(`update: failed (${figures.error || 'no "Success Update!"'})`);
} else {
  // As the desktop's benchmark counts it: the hello's 5 ms pause is the protocol's, not the tool's.
  const device = figures.device + 5;
  console.log(`update 64 KiB at 1 ms/exchange: total ${(figures.total / 1000).toFixed(3)} s, device ${(device / 1000).toFixed(3)} s, total/device ${(figures.total / device).toFixed(4)} (budget ≤ 1.03) ${load()}`);
}
await browser.close();
server.close();
