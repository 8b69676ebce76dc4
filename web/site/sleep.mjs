// SPDX-License-Identifier: GPL-3.0-or-later
// The core's pauses. A browser stretches nested timers to 4 ms and more, so
// a pause of a few milliseconds (the emulated device's 1 ms per exchange)
// ends through message-channel turns that watch the clock, and only longer
// pauses sleep on a timer first. Each turn goes back to the event loop, so
// the page keeps painting and answering while the core waits.
const channel = new MessageChannel();
const waiting = [];
channel.port1.onmessage = () => {
  const run = waiting.splice(0, waiting.length);
  for (const f of run) f();
};

function nextTurn(f) {
  waiting.push(f);
  if (waiting.length === 1) channel.port2.postMessage(0);
}

export function sleep(ms) {
  const end = performance.now() + ms;
  return new Promise((resolve) => {
    const step = () => {
      const left = end - performance.now();
      if (left <= 0) resolve();
      else if (left > 12) setTimeout(step, left - 8);
      else nextTurn(step);
    };
    step();
  });
}

// One turn of the event loop, without a timer's clamping.
export function yieldTurn() {
  return new Promise((resolve) => nextTurn(resolve));
}

// Whether the event loop has taken a turn (run a task, so painted and
// answered as it needed) since markTurn(): a message posted at the mark has
// been delivered.
const beat = new MessageChannel();
let beatSeen = true;
beat.port1.onmessage = () => { beatSeen = true; };
export function markTurn() {
  beatSeen = false;
  beat.port2.postMessage(0);
}
export function turnTaken() {
  return beatSeen;
}
