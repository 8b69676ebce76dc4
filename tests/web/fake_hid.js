// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted stand-in for navigator.hid, injected into the page before its
// own scripts (the browser tests' addInitScript). Its one device answers
// each output report with a bare emulated adapter: the test module's
// (/test/servoprog_test.mjs, sp_bare_emulator), fed the very bytes WebHID would
// carry. The test drives it through window.fakeHid: plug(), unplug()
// (raises `disconnect`), and the reports it saw (`sent`). Options
// (window.__fakeHidOptions): numbered, granted, scenario, openFailures.
(() => {
  const options = window.__fakeHidOptions || {};
  const numbered = options.numbered !== false;
  let emulator = null;

  async function loadEmulator() {
    if (emulator) return emulator;
    const { default: create } = await import(new URL('/test/servoprog_test.mjs', location.href).href);
    const m = await create({ servoprogAes: null });
    const error = m.ccall('sp_bare_emulator', 'string', ['string'], [options.scenario || '']);
    if (error) throw new Error(error);
    const inPtr = m._malloc(64);
    const outPtr = m._malloc(64);
    emulator = {
      exchange(bytes) {
        m.HEAPU8.set(bytes, inPtr);
        const r = m.ccall('sp_bare_exchange', 'number', ['number', 'number'], [inPtr, outPtr]);
        return r === 1 ? m.HEAPU8.slice(outPtr, outPtr + 64) : r;
      },
      state: () => JSON.parse(m.ccall('sp_bare_state', 'string', [], [])),
    };
    return emulator;
  }

  class FakeDevice extends EventTarget {
    constructor() {
      super();
      this.vendorId = 0x0471;
      this.productId = 0x13aa;
      this.productName = 'USB Servo Programmer';
      this.opened = false;
      this.gone = false;
      const id = numbered ? 4 : 0;
      this.collections = [{
        usagePage: 0xff00, usage: 1, children: [],
        inputReports: [{ reportId: id }], outputReports: [{ reportId: id }], featureReports: [],
      }];
    }
    async open() {
      if (this.gone) throw new DOMException('The device is gone.', 'NotFoundError');
      if (hid.openFailures > 0) {
        hid.openFailures--;
        throw new DOMException('Failed to open the device.', 'NotAllowedError');
      }
      this.opened = true;
    }
    async close() { this.opened = false; }
    async sendReport(reportId, data) {
      if (this.gone || !this.opened) throw new DOMException('Failed to write the report.', 'NotAllowedError');
      const payload = new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data);
      hid.sent.push({ reportId, length: payload.length, command: payload[0] });
      // What the adapter sees: the number in byte 0 (0 when unnumbered), then the payload.
      const report = new Uint8Array(64);
      report[0] = reportId;
      report.set(payload.slice(0, 63), 1);
      const reply = (await loadEmulator()).exchange(report);
      if (reply === -1) {
        // The emulated adapter was unplugged by a scenario fault: as the device going away.
        setTimeout(() => hid.unplug(), 0);
        throw new DOMException('Failed to write the report.', 'NetworkError');
      }
      if (reply === 0) return;
      setTimeout(() => {
        if (this.gone) return;
        const event = new Event('inputreport');
        event.device = this;
        event.reportId = numbered ? reply[0] : 0;
        event.data = new DataView(reply.buffer, 1, 63);
        this.dispatchEvent(event);
      }, 0);
    }
  }

  const hid = new EventTarget();
  hid.sent = [];
  hid.granted = options.granted !== false;
  hid.device = new FakeDevice();
  hid.requests = [];
  hid.openFailures = options.openFailures || 0; // opens refused before one succeeds
  hid.getDevices = async () => (hid.granted && !hid.device.gone ? [hid.device] : []);
  hid.requestDevice = async (opts) => {
    hid.requests.push(opts);
    hid.granted = true;
    return hid.device.gone ? [] : [hid.device];
  };
  hid.unplug = () => {
    if (hid.device.gone) return;
    hid.device.gone = true;
    hid.device.opened = false;
    const event = new Event('disconnect');
    event.device = hid.device;
    hid.dispatchEvent(event);
  };
  hid.plug = () => {
    hid.device = new FakeDevice();
    const event = new Event('connect');
    event.device = hid.device;
    hid.dispatchEvent(event);
  };
  hid.emulatorState = async () => (await loadEmulator()).state();
  Object.defineProperty(Navigator.prototype, 'hid', { get: () => hid, configurable: true });
  window.fakeHid = hid;
})();
