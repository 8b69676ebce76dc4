// SPDX-License-Identifier: GPL-3.0-or-later
// The HID port over WebHID. The adapter is picked once with requestDevice
// (filtered on its ids); later visits reopen it through getDevices. Devices
// the page holds are announced to the core (sp_hid_connected), and a
// `disconnect` event ends a pending read at once and is announced as the
// removal. Reports cross as the core's 64-byte reports: byte 0 is the report
// number position, as the hidapi backend frames them (docs/hid-backend.md).
export const ADAPTER_FILTER = { vendorId: 0x0471, productId: 0x13aa };
const QUEUE_LIMIT = 32; // input reports kept while nobody reads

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
  }

  async start() {
    this.hid.addEventListener('connect', (e) => this.#connect(e.device));
    this.hid.addEventListener('disconnect', (e) => this.#disconnect(e.device));
    for (const device of await this.hid.getDevices()) await this.#connect(device);
  }

  // The one-time pick; needs a user gesture.
  async request() {
    const picked = await this.hid.requestDevice({ filters: [ADAPTER_FILTER] });
    for (const device of picked) await this.#connect(device);
    return picked.length;
  }

  async #connect(device) {
    if (this.byDevice.has(device)) return;
    if (device.vendorId !== ADAPTER_FILTER.vendorId || device.productId !== ADAPTER_FILTER.productId) return;
    const entry = { id: this.nextId++, device, queue: [], waiter: null, gone: false, numbered: false };
    this.byDevice.set(device, entry);
    this.byId.set(entry.id, entry);
    try {
      if (!device.opened) await device.open();
    } catch (err) {
      this.byDevice.delete(device);
      this.byId.delete(entry.id);
      this.core.note(`The adapter cannot be opened: ${err.message}`);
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
    this.core.enqueue((m) => {
      m.ccall('sp_hid_connected', null, ['number', 'number', 'number', 'string'],
        [entry.id, device.vendorId, device.productId, device.productName || '']);
      return m.ccall('sp_process_events', null, [], [], { async: true });
    });
  }

  #disconnect(device) {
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
