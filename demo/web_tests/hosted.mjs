// The host under Wine with the demo component, for the client's tests: started
// on a free loopback port (or a given one, to restart it in place), its port
// read from its log, and stopped by the test that started it, or at the
// latest when the test process exits. Owner: one test file; it runs on that
// process's one event loop.
//
// Environment (wshost/e2e/run_with_demo.sh and the ctest entry set it):
//   WSHOST_EXE       the host program
//   WSHOST_LAUNCHER  what runs it (build/win32/wine-run)
//   WSHOST_WORKDIR   the host's working directory, holding the demo's COM.idl
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const here = dirname(fileURLToPath(import.meta.url));
const started = new Set();
const START_LIMIT_MS = 90000;
const STOP_LIMIT_MS = 15000;

process.on("exit", () => {
  for (const child of started) child.kill("SIGKILL");
});

function environment(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest (zelkapp_js)`);
  return value;
}

// A working directory with the demo's COM.idl and the lines given, as Wine
// names it.
export function workdirWith(extraLines) {
  const dir = mkdtempSync(join(tmpdir(), "zelkapp-js-"));
  const idl = readFileSync(join(here, "..", "COM.idl"), "utf8");
  // The lines go into the interface, under the demo component's class.
  const at = idl.indexOf("    };");
  writeFileSync(join(dir, "COM.idl"), idl.slice(0, at) + extraLines.join("\n") + "\n" + idl.slice(at));
  return execFileSync(environment("WSHOST_LAUNCHER"), ["winepath", "-w", dir], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  }).trim();
}

export class Host {
  #child;
  #log = "";
  #exit;

  static async start({ port = 0, workdir, args = [] } = {}) {
    const host = new Host();
    await host.#spawn(port, workdir || environment("WSHOST_WORKDIR"), args);
    return host;
  }

  get log() {
    return this.#log;
  }

  async #spawn(port, workdir, args) {
    // The clients (Node, Chromium) are native programs, whose connections Wine names no
    // process for: the check of who is connecting is off unless a test asks for it.
    const argv = [environment("WSHOST_EXE"), "--port", String(port), "--workdir", workdir,
                  "--request-log", "-", "--peer-check", "off", ...args];
    const child = spawn(environment("WSHOST_LAUNCHER"), argv, { stdio: ["ignore", "pipe", "pipe"] });
    this.#child = child;
    started.add(child);
    this.#exit = new Promise((resolve) => child.on("exit", (code, signal) => {
      started.delete(child);
      resolve(code ?? signal);
    }));
    const listening = /listening on http:\/\/(127\.[0-9.]+):([0-9]+)\//;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => fail("did not start listening"), START_LIMIT_MS);
      const fail = (why) => {
        clearTimeout(timer);
        child.kill("SIGKILL");
        reject(new Error(`the host ${why}; its log:\n${this.#log}`));
      };
      const take = (chunk) => {
        this.#log += chunk;
        const m = listening.exec(this.#log);
        if (m && this.port === undefined) {
          this.address = m[1];
          this.port = Number(m[2]);
          clearTimeout(timer);
          resolve();
        }
      };
      child.stdout.setEncoding("utf8").on("data", take);
      child.stderr.setEncoding("utf8").on("data", take);
      child.on("exit", () => {
        if (this.port === undefined) fail("exited");
      });
    });
    this.url = `ws://${this.address}:${this.port}/`;
    // The host's own page origin, always on its allow-list.
    this.origin = `http://${this.address}:${this.port}`;
  }

  // Ctrl+C: the host closes every connection with 1001 and exits; past the
  // limit it is killed.
  async stop() {
    if (!started.has(this.#child)) return this.#exit;
    this.#child.kill("SIGINT");
    const timer = setTimeout(() => this.#child.kill("SIGKILL"), STOP_LIMIT_MS);
    const status = await this.#exit;
    clearTimeout(timer);
    return status;
  }
}

// A WebSocket constructor for the client that sends the given Origin (Node's
// own WebSocket sends none, and the host refuses a handshake without one) and
// keeps each socket it makes, so a test can hold back its reading.
export function socketWithOrigin(origin) {
  const sockets = [];
  class OriginSocket extends WebSocket {
    constructor(url) {
      super(url, { origin });
      sockets.push(this);
    }
  }
  return { Socket: OriginSocket, sockets };
}

export function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: (key) => void items.delete(key),
  };
}

// What the promise was rejected with; the test fails when it is fulfilled.
export async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error("the call did not fail");
}

// The next event of that type, or an error after the limit.
export function nextEvent(target, type, limitMs = 20000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      target.removeEventListener(type, on);
      reject(new Error(`no ${type} event within ${limitMs} ms`));
    }, limitMs);
    const on = (event) => {
      clearTimeout(timer);
      target.removeEventListener(type, on);
      resolve(event);
    };
    target.addEventListener(type, on);
  });
}

// Collects the events of one type until `count` have come, or the limit.
export function collectEvents(target, type, count, limitMs = 20000) {
  const seen = [];
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      target.removeEventListener(type, on);
      reject(new Error(`${seen.length} of ${count} ${type} events within ${limitMs} ms`));
    }, limitMs);
    const on = (event) => {
      seen.push(event);
      if (seen.length < count) return;
      clearTimeout(timer);
      target.removeEventListener(type, on);
      resolve(seen);
    };
    target.addEventListener(type, on);
  });
  return { seen, done };
}

// Three consecutive ports of 127.0.0.1 for a host's range (--ports 3): the
// first held by a server that closes every connection unanswered (as another
// user's host refuses one), the second by one that accepts and says nothing,
// the third left free for the host. close() lets the two go.
export async function heldRange() {
  const hold = (port, take) => new Promise((resolve) => {
    const server = createServer(take);
    server.once("error", () => resolve(null));
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
  const refuses = (socket) => socket.destroy();
  const saysNothing = (socket) => socket.on("error", () => {});
  for (let attempt = 0; attempt < 50; attempt++) {
    // Below the ephemeral ports (from 32768 on Linux) that connections take.
    const first = 20000 + Math.floor(Math.random() * 12000);
    const a = await hold(first, refuses);
    const b = a && await hold(first + 1, saysNothing);
    const c = b && await hold(first + 2, refuses);
    if (c) {
      await new Promise((resolve) => c.close(resolve));
      return { first, close: () => { a.close(); b.close(); } };
    }
    for (const s of [a, b]) s?.close();
  }
  throw new Error("no three free ports in a row");
}
