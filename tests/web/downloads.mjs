// SPDX-License-Identifier: GPL-3.0-or-later
// Where the web build puts what a user downloads (build-web/dist/, beside the
// site), for the tests and benchmarks that load it:
//   singleFileUrl('?simulate')  the self-contained page, as a file:// address
//   siteZip()                   the site for a static host
// SERVOPROG_WEB_SITE moves the site (build-web/site), and dist/ with it.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.resolve(process.env.SERVOPROG_WEB_SITE || path.join(root, 'build-web/site'));
export const version = readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8')
  .match(/^project\(servoprog VERSION ([0-9.]+)/m)[1];
const dist = path.join(site, '..', 'dist');

function built(file) {
  if (!existsSync(file)) throw new Error(`${file} is not built: ./scripts/web.sh --build-only`);
  return file;
}

export const singleFile = () => built(path.join(dist, `servoprog-${version}.html`));
export const singleFileUrl = (query = '') => `${pathToFileURL(singleFile()).href}${query}`;
export const siteZip = () => built(path.join(dist, `servoprog-web-${version}.zip`));
