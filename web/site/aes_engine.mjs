// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build's AES engine (src/cipher/aes_engine_browser.cpp calls
// it): @noble/ciphers, no padding, one engine per key and direction. The
// CBC chain is carried from one run to the next as libcrypto's context does.
// WebCrypto is no choice: its AES-CBC always pads and it has no ECB.
import { cbc, ecb } from './vendor/noble-ciphers/aes.js';

export function makeAesEngines() {
  const engines = new Map();
  let next = 1;
  return {
    open(isCbc, encrypt, key, iv) {
      if (![16, 24, 32].includes(key.length) || (isCbc && (!iv || iv.length !== 16))) return 0;
      const handle = next++;
      engines.set(handle, { isCbc, encrypt, key, chain: isCbc ? iv : null });
      return handle;
    },
    // `input` and `output` are views of the module's memory and may overlap.
    run(handle, input, output) {
      const e = engines.get(handle);
      if (!e || input.length % 16 !== 0) return false;
      if (input.length === 0) return true;
      let out;
      if (e.isCbc) {
        const nextChain = e.encrypt ? null : input.slice(input.length - 16);
        const c = cbc(e.key, e.chain, { disablePadding: true });
        out = e.encrypt ? c.encrypt(input) : c.decrypt(input);
        e.chain.fill(0);
        e.chain = e.encrypt ? out.slice(out.length - 16) : nextChain;
      } else {
        const c = ecb(e.key, { disablePadding: true });
        out = e.encrypt ? c.encrypt(input) : c.decrypt(input);
      }
      output.set(out);
      out.fill(0);
      return true;
    },
    close(handle) {
      const e = engines.get(handle);
      if (!e) return;
      e.key.fill(0);
      if (e.chain) e.chain.fill(0);
      engines.delete(handle);
    },
    openCount() {
      return engines.size;
    },
  };
}
