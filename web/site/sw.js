// SPDX-License-Identifier: GPL-3.0-or-later
// The service worker: keeps the page's own files so that the installed app
// opens offline once loaded. It fetches nothing but these files.
const CACHE = 'servoprog-v2';
const FILES = [
  './', 'index.html', 'style.css', 'page.mjs', 'app.mjs', 'core.mjs', 'webhid.mjs', 'aes_engine.mjs', 'sleep.mjs',
  'servoprog.mjs', 'servoprog.wasm', 'manifest.webmanifest', 'servoprog.svg', 'servo.svg',
  'vendor/noble-ciphers/aes.js', 'vendor/noble-ciphers/utils.js', 'vendor/noble-ciphers/_polyval.js',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys().then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k)))),
  );
});

// Network first, so a new build is taken at once; the kept copy when offline.
self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request, { ignoreSearch: true })),
  );
});
