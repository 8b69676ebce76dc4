// SPDX-License-Identifier: GPL-3.0-or-later
// The web build's last steps (web/CMakeLists.txt runs them):
//   node web/dist.mjs page IN.html OUT.html VERSION
//     the site's index.html: the version filled in, and a hash of each inline
//     script added to the Content-Security-Policy's script-src;
//   node web/dist.mjs bundle SITE OUT.mjs
//     the site's one page script: app.mjs and every module it imports
//     (the core's glue, the AES library) bundled by esbuild, so that the
//     first load asks for two files (this and the WebAssembly) instead of
//     nine scripts that share the browser's six connections;
//   node web/dist.mjs single SITE OUT.html VERSION
//     one self-contained page that opens from a file: the module graph
//     bundled by esbuild, the WebAssembly embedded as base64 and handed to the
//     module as `wasmBinary`, the style and pictures inline, the inline
//     script and style hashed into the policy;
//   node web/dist.mjs size FILE gzip|raw
//     fails when FILE, compressed, is over the download budget.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, 'package.json'));

// The single file and the site's zip each download in at most this many bytes.
export const BUDGET_BYTES = 1_500_000;

const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

function fail(message) {
  console.error(`dist: ${message}`);
  process.exit(1);
}

// Replaces exactly one match of `pattern` in `html`; a page that no longer
// has what is replaced fails the build instead of shipping half-converted.
function replaceOnce(html, pattern, replacement, what) {
  const matches = html.match(new RegExp(pattern, 'g'));
  if (!matches || matches.length !== 1) fail(`index.html: expected one ${what}, found ${matches ? matches.length : 0}`);
  return html.replace(pattern, replacement);
}

const inlineScripts = (html) => [...html.matchAll(/<script(?![^>]*\bsrc=)(?![^>]*\btype="application\/octet-stream")[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

// Sets the policy's script-src (and style-src when given) to `sources`.
function setPolicy(html, directive, sources) {
  return replaceOnce(html, new RegExp(`(http-equiv="Content-Security-Policy" content="[^"]*\\b${directive}) [^;"]*`),
    `$1 ${sources.join(' ')}`, `${directive} in the Content-Security-Policy`);
}

function buildPage(input, output, version) {
  let html = readFileSync(input, 'utf8').replaceAll('VERSION.html', `${version}.html`);
  const hashes = inlineScripts(html).map(sha256);
  html = setPolicy(html, 'script-src', ["'self'", ...hashes, "'wasm-unsafe-eval'"]);
  writeAtomically(output, html);
}

function writeAtomically(output, data) {
  const temp = `${output}.part`;
  writeFileSync(temp, data);
  renameSync(temp, output);
}

const dataUri = (file, type) => `data:${type};base64,${readFileSync(file).toString('base64')}`;

// Run from a file, the page says how long the browser keeps the adapter's grant.
const fileNote = `
if (location.protocol === 'file:' && navigator.hid && !new URLSearchParams(location.search).has('simulate')) {
  const note = document.getElementById('nowebhid');
  note.textContent = 'Opened as a file, the adapter you choose is remembered until the browser closes; ' +
    'then choose it again. Served over HTTPS, the page remembers it for good.';
  note.hidden = false;
}
`;

// app.mjs and its imports as one minified module, the AES library's licence
// kept at its head.
function bundleScripts(site, contents, plugins = []) {
  const esbuild = require('esbuild');
  const license = readFileSync(path.join(site, 'vendor/noble-ciphers/LICENSE'), 'utf8');
  if (license.includes('*/')) fail('the @noble/ciphers licence cannot go into a comment');
  return esbuild.build({
    stdin: { contents, resolveDir: site, sourcefile: 'page.mjs' },
    bundle: true,
    format: 'esm',
    target: ['chrome89'],
    minify: true,
    write: false,
    logLevel: 'warning',
    banner: { js: `/*! @noble/ciphers (the AES engine)\n${license}*/` },
    plugins,
  });
}

async function buildBundle(site, output) {
  const result = await bundleScripts(site, "import './app.mjs';\n");
  writeAtomically(output, result.outputFiles[0].text);
}

async function buildSingle(site, output, version) {
  const moduleFile = path.join(site, 'servoprog.mjs');
  // The module takes its WebAssembly from the page's data block, not a fetch
  // (which a browser refuses from a file).
  const embedWasm = {
    name: 'embed-wasm',
    setup(build) {
      build.onResolve({ filter: /^\.\/servoprog\.mjs$/ }, (args) =>
        args.importer === 'servoprog-embedded' ? { path: moduleFile } : { path: 'servoprog-embedded', namespace: 'embed' });
      build.onLoad({ filter: /.*/, namespace: 'embed' }, () => ({
        resolveDir: site,
        contents: `
import createModule from './servoprog.mjs';
function wasmBinary() {
  const block = document.getElementById('servoprog-wasm');
  const text = atob(block.textContent.trim());
  block.remove();
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}
export default (options) => createModule({ ...options, wasmBinary: wasmBinary() });
`,
      }));
    },
  };
  const result = await bundleScripts(site, `import './app.mjs';\n${fileNote}`, [embedWasm]);
  // Nothing in the script may end its element or put the HTML parser into
  // its escaped state; both escapes mean the same in a string or a regular expression.
  const script = result.outputFiles[0].text.replaceAll('</script', '<\\/script').replaceAll('<!--', '<\\!--');

  let html = readFileSync(path.join(site, 'index.html'), 'utf8');
  const style = readFileSync(path.join(site, 'style.css'), 'utf8');
  html = html.replace(/<link rel="preload"[^>]*>\n/g, '');
  html = html.replace(/<!-- The page's scripts[\s\S]*?-->\n/, '');
  html = replaceOnce(html, /<link rel="manifest"[^>]*>\n/, '', 'manifest link');
  html = replaceOnce(html, /<script id="fileNote">.*<\/script>\n/, '', 'file note script');
  html = replaceOnce(html, /<!-- Browsers refuse module scripts from a file[^>]*-->\n/, '', 'file note comment');
  html = replaceOnce(html, /<script type="module" src="page\.mjs"><\/script>\n/, '', 'module script');
  html = replaceOnce(html, /<link rel="stylesheet" href="style\.css">/, () => `<style>${style}</style>`, 'style sheet');
  html = replaceOnce(html, /href="servoprog\.svg"/, () => `href="${dataUri(path.join(site, 'servoprog.svg'), 'image/svg+xml')}"`, 'icon');
  html = replaceOnce(html, /src="servo\.svg"/, () => `src="${dataUri(path.join(site, 'servo.svg'), 'image/svg+xml')}"`, 'servo picture');
  const wasm = readFileSync(path.join(site, 'servoprog.wasm')).toString('base64');
  html = replaceOnce(html, /<\/body>/, () =>
    `<script type="application/octet-stream" id="servoprog-wasm">${wasm}</script>\n` +
    `<script type="module">${script}</script>\n</body>`, 'end of body');
  if (/\b(?:src|href)="(?!data:|#)[^"]*\.(?:m?js|css|svg|wasm|webmanifest)"/.test(html)) fail('a file of the site is still referenced');
  html = setPolicy(html, 'script-src', [sha256(script), "'wasm-unsafe-eval'"]);
  html = setPolicy(html, 'style-src', [sha256(style)]);
  html = setPolicy(html, 'img-src', ['data:']);
  html = html.replace('<title>servoprog</title>', `<title>servoprog ${version}</title>`);
  writeAtomically(output, html);
  checkSize(output, 'gzip');
}

function checkSize(file, kind) {
  const bytes = readFileSync(file);
  const size = kind === 'gzip' ? zlib.gzipSync(bytes, { level: 9 }).length : bytes.length;
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`dist: ${path.basename(file)}: ${kib(size)}${kind === 'gzip' ? ' gzip -9' : ''} (budget ${kib(BUDGET_BYTES)})`);
  if (size > BUDGET_BYTES) fail(`${path.basename(file)} is over the download budget`);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'page' && args.length === 3) buildPage(...args);
  else if (command === 'bundle' && args.length === 2) await buildBundle(...args);
  else if (command === 'single' && args.length === 3) await buildSingle(...args);
  else if (command === 'size' && args.length === 2 && ['gzip', 'raw'].includes(args[1])) checkSize(...args);
  else fail('usage: dist.mjs page IN OUT VERSION | bundle SITE OUT | single SITE OUT VERSION | size FILE gzip|raw');
}
