// SPDX-License-Identifier: GPL-3.0-or-later
// What the page's browser tests share: the command line on the emulator to
// hold the page against, the page's log and controls, and package records.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export const READ = 'vgcrnrbtnCornerButton1';
export const WRITE = 'vgcrnrbtnCornerButton2';
export const OPEN = 'vgcrnrbtnCornerButton3';
export const SAVE = 'vgcrnrbtnCornerButton4';
export const UPF = 'vgcrnrbtnCornerButton5';
export const DEFAULT = 'vgcrnrbtnCornerButton9';
export const EXIT = 'vgcrnrbtnCornerButton6';

// The command line `cli` on the emulator, in `dir`: its final state
// (--sim-save) and stdout.
export function runCliIn(cli, dir, args, scenario) {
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

export const logLines = (page) => page.$$eval('#cxm1 > div', (divs) => divs.map((d) => d.textContent));

// Every queued call into the core has ended.
export const idle = (page) => page.evaluate(async () => { await window.servoprogPage.core.tail; });

export async function click(page, id) {
  await page.click(`#${id}`);
  await idle(page);
}

// A control moved as a user moves it.
export async function setControl(page, name, value) {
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

// One Intel HEX data record of a firmware script.
export function record(address, data) {
  const hex = (v) => (v & 0xff).toString(16).toUpperCase().padStart(2, '0');
  let sum = data.length + (address >> 8) + (address & 0xff);
  let line = `:${hex(data.length)}${hex(address >> 8)}${hex(address)}00`;
  for (const b of data) {
    line += hex(b);
    sum += b;
  }
  return line + hex(0x100 - (sum & 0xff));
}
