// SPDX-License-Identifier: GPL-3.0-or-later
// The HID port over WebHID. The adapter is picked once with requestDevice
// (filtered on its ids); later visits reopen it through getDevices. Devices
// the page holds are announced to the core (sp_hid_connected), and a
// `disconnect` event ends a pending read at once and is announced as the
// removal. Reports cross as the core's 64-byte reports: byte 0 is the report
// number position, as the hidapi backend frames them (docs/hid-backend.md).
// A device that could not be opened is tried again on the next arrival and
// on each rescan (every poll period), as the desktop finds a device again in
// its enumeration; one the core holds silent (its first-use check failed) is
// announced again when it is picked again.
export const ADAPTER_FILTER = { vendorId: 0x0471, productId: 0x13aa };
const QUEUE_LIMIT = 32; // input reports kept while nobody reads
export const RESCAN_MS = 300; // the poll period

// Whether the device numbers its reports: any report of any collection with
// a non-zero id.
export function numbersReports(device) {
  const walk = (cols) =>
    (cols || []).some(
      (c) =>
        [...(c.inputReports || []), ...(c.outputReports || []), ...(c.featureReports || [])].some(
          (r) => r.reportId > 0,
        ) || walk(c.children),
    );
  return walk(device.collections);
}

// Our 64 bytes to sendReport's (reportId, data): a numbered device takes
// byte 0 as the number; an unnumbered one gets 0 and bytes 1-63.
export function toWire(report, numbered) {
  return { reportId: numbered ? report[0] : 0, data: report.slice(1, 64) };
}

// An input report to our 64 bytes: the number (0 when unnumbered) in byte 0,
// the payload from byte 1; a short report leaves the rest zero.
export function fromWire(reportId, data) {
  const out = new Uint8Array(64);
  out[0] = reportId;
  const bytes = new Uint8Array(data.buffer, data.byteOffset, Math.min(data.byteLength, 63));
  out.set(bytes, 1);
  return out;
}

export class WebHidPort {
  // `hid`: navigator.hid (or a stand-in with the same shape). `core`: queues
  // calls into the module (Core.enqueue).
  constructor(hid, core) {
    this.hid = hid;
    this.core = core;
    this.byId = new Map();
    this.byDevice = new Map();
    this.nextId = 1;
    // Whether the core has announced an adapter (its link state): a device
    // picked again while none is announced is announced to the core again.
    this.announced = false;
    this.rescanTimer = null;
    this.scanning = false;
    this.lastNote = '';
    this.stopped = false;
  }

  async start() {
    this.hid.addEventListener('connect', (e) => this.#connect(e.device));
    this.hid.addEventListener('disconnect', (e) => this.#disconnect(e.device));
    await this.rescan();
    this.rescanTimer = setInterval(() => this.rescan(), RESCAN_MS);
  }

  // No more rescans, arrivals or removals (Exit).
  stop() {
    this.stopped = true;
    clearInterval(this.rescanTimer);
    this.rescanTimer = null;
  }

  // Gives every device back (after stop(), once the core let go of them).
  async closeAll() {
    for (const entry of this.byDevice.values()) {
      entry.gone = true;
      if (entry.waiter) {
        const w = entry.waiter;
        entry.waiter = null;
        w(null);
      }
      try {
        if (entry.device.opened) await entry.device.close();
      } catch (err) {
        console.warn(err);
      }
    }
    this.byDevice.clear();
    this.byId.clear();
  }

  // The granted devices the page does not hold yet (one that could not be
  // opened, or whose `connect` was missed) are taken up.
  async rescan() {
    if (this.scanning || this.stopped) return;
    this.scanning = true;
    try {
      for (const device of await this.hid.getDevices()) {
        if (!this.byDevice.has(device)) await this.#connect(device);
      }
    } catch (err) {
      this.#note(`The adapters cannot be listed: ${err.message}`);
    } finally {
      this.scanning = false;
    }
  }

  // The pick; needs a user gesture. A device already held is announced
  // again while no adapter is announced, so its first-use check runs again.
  async request() {
    const picked = await this.hid.requestDevice({ filters: [ADAPTER_FILTER] });
    for (const device of picked) await this.#connect(device, true);
    return picked.length;
  }

  #note(line) {
    if (line === this.lastNote) return;
    this.lastNote = line;
    this.core.note(line);
  }

  #announce(entry) {
    const { device } = entry;
    this.core.enqueue((m) => {
      if (entry.gone) return undefined;
      m.ccall('sp_hid_connected', null, ['number', 'number', 'number', 'string'],
        [entry.id, device.vendorId, device.productId, device.productName || '']);
      return m.ccall('sp_process_events', null, [], [], { async: true });
    });
  }

  async #connect(device, again = false) {
    if (this.stopped) return;
    if (device.vendorId !== ADAPTER_FILTER.vendorId || device.productId !== ADAPTER_FILTER.productId) return;
    const known = this.byDevice.get(device);
    if (known) {
      if (again && !this.announced) this.#announce(known);
      return;
    }
    const entry = { id: this.nextId++, device, queue: [], waiter: null, gone: false, numbered: false };
    this.byDevice.set(device, entry);
    this.byId.set(entry.id, entry);
    try {
      if (!device.opened) await device.open();
    } catch (err) {
      // Not held: the next arrival, pick or rescan tries again.
      this.byDevice.delete(device);
      this.byId.delete(entry.id);
      this.#note(`The adapter cannot be opened: ${err.message}`);
      return;
    }
    this.lastNote = '';
    if (this.stopped) {
      this.byDevice.delete(device);
      this.byId.delete(entry.id);
      await device.close().catch(() => {});
      return;
    }
    entry.numbered = numbersReports(device);
    device.addEventListener('inputreport', (e) => {
      const report = fromWire(e.reportId, e.data);
      if (entry.waiter) {
        const w = entry.waiter;
        entry.waiter = null;
        w(report);
      } else if (entry.queue.length < QUEUE_LIMIT) {
        entry.queue.push(report);
      }
    });
    this.#announce(entry);
  }

  #disconnect(device) {
    if (this.stopped) return;
    const entry = this.byDevice.get(device);
    if (!entry) return;
    entry.gone = true;
    this.byDevice.delete(device);
    if (entry.waiter) {
      const w = entry.waiter;
      entry.waiter = null;
      w(null);
    }
    this.core.enqueue((m) => {
      m.ccall('sp_hid_disconnected', null, ['number'], [entry.id]);
      this.byId.delete(entry.id);
      return m.ccall('sp_process_events', null, [], [], { async: true });
    });
  }

  // The module's side (web_hid.cpp).
  async send(id, report) {
    const entry = this.byId.get(id);
    if (!entry || entry.gone) return false;
    const { reportId, data } = toWire(report, entry.numbered);
    try {
      await entry.device.sendReport(reportId, data);
      return !entry.gone;
    } catch {
      return false;
    }
  }

  receive(id, timeoutMs) {
    const entry = this.byId.get(id);
    if (!entry || entry.gone) return Promise.resolve(null);
    if (entry.queue.length > 0) return Promise.resolve(entry.queue.shift());
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        entry.waiter = null;
        resolve(null);
      }, timeoutMs);
      entry.waiter = (report) => {
        clearTimeout(timer);
        resolve(report);
      };
    });
  }
}
