// SPDX-License-Identifier: GPL-3.0-or-later
// The core in WebAssembly and the one queue every call into it goes
// through. A call may suspend (Asyncify) while it awaits a report, a pause or
// an answer, and no second call may enter meanwhile: clicks, timer ticks and
// device notifications wait their turn here, as they wait for a handler to
// end in the window.
import createServoprog from './servoprog.mjs';
import { makeAesEngines } from './aes_engine.mjs';
import { sleep } from './sleep.mjs';

export class Core {
  constructor(module) {
    this.m = module;
    this.tail = Promise.resolve();
    this.busy = false;
    this.onIdle = () => {};
    this.notes = [];
  }

  // Runs fn(module) after every call queued before it; resolves to its result.
  enqueue(fn) {
    const run = this.tail.then(async () => {
      this.busy = true;
      try {
        return await fn(this.m);
      } finally {
        this.busy = false;
        this.onIdle();
      }
    });
    this.tail = run.catch((err) => console.error(err));
    return run;
  }

  // A call that may wait; resolves to its result.
  call(name, returnType = null, argTypes = [], args = []) {
    return this.enqueue((m) => m.ccall(name, returnType, argTypes, args, { async: true }));
  }

  note(line) {
    this.notes.push(line);
  }

  // Synchronous reads of state; only between calls.
  state() {
    return JSON.parse(this.m.ccall('sp_state', 'string', [], []));
  }
  editorTable() {
    return JSON.parse(this.m.ccall('sp_editor_table', 'string', [], []));
  }
  // The command column top to bottom: name, caption, what it does, its
  // Ctrl+letter (null: none) and its access key.
  commandTable() {
    return JSON.parse(this.m.ccall('sp_command_table', 'string', [], []));
  }
  pollPeriodMs() {
    return this.m.ccall('sp_poll_period_ms', 'number', [], []);
  }
}

// Loads the module. `view` receives what the window would show and asks;
// the WebHID port is set later as core.m.servoprogHid (it queues through the core).
export async function loadCore(view) {
  const module = await createServoprog({
    servoprogView: view,
    servoprogHid: null,
    servoprogAes: makeAesEngines(),
    servoprogSleep: sleep,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
  });
  return new Core(module);
}
