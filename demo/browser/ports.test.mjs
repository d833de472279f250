// The browser client's search of a port range in a real browser: headless
// Chromium opens a page of an allowed origin (served by a static server of the
// test) that connects with ports: [first, first+2]. The first port is held by
// a server that closes every connection unanswered (as another user's host
// refuses one), the second by one that says nothing, and the host under Wine,
// started on the same range, takes the third. The browser's own CORS check of
// /health decides: the allowed page reaches the host, a page of another origin
// (which the host's /health does not name) finds none and is told which ports
// it tried.
//
// Run by wshost/e2e/run_with_demo.sh with WSHOST_EXE, WSHOST_LAUNCHER and
// ZELKAPP_CHROMIUM, as demo_page.test.mjs is. Everything talks to 127.0.0.1
// only, every wait is bounded, and what the test starts is stopped at its end.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { VERSION } from "../web/zelkapp.js";
import { Host, heldRange } from "../web_tests/hosted.mjs";

const env = (name, fallback) => {
  const value = process.env[name] || fallback;
  if (!value) throw new Error(`${name} is not set (run through wshost/e2e/run_with_demo.sh)`);
  return value;
};
// The client the host serves, and the module it imports.
const scripts = new Map(["zelkapp.js", "certificate.js"].map(
  (name) => ["/" + name, readFileSync(join(dirname(env("WSHOST_EXE")), "web", name))]));

let held = null;
let host = null;
let allowed = null;   // the static server of the allowed origin
let foreign = null;   // and of one the host does not allow
let browser = null;

// An empty page and the client, from an origin of its own.
function startPageServer() {
  const server = createServer((req, res) => {
    if (scripts.has(req.url)) {
      res.writeHead(200, { "Content-Type": "text/javascript" }).end(scripts.get(req.url));
    } else {
      res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>page</title>");
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
const originOf = (server) => `http://127.0.0.1:${server.address().port}`;

// What the page's connect() gave: the status, or the error's code and message.
async function connectFrom(server) {
  const page = await browser.newPage();
  try {
    await page.goto(originOf(server) + "/");
    return await page.evaluate(async (first) => {
      const { connect } = await import("/zelkapp.js");
      try {
        const c = await connect({ url: `ws://127.0.0.1:${first}/`, ports: [first, first + 2],
                                  probeTimeout: 3000, reconnect: false });
        const version = await c.call("SOF_GetVersion");
        const status = c.status();
        c.close();
        return { status, version };
      } catch (e) {
        return { code: e.code, message: e.message };
      }
    }, held.first);
  } finally {
    await page.close();
  }
}

before(async () => {
  held = await heldRange();
  allowed = await startPageServer();
  foreign = await startPageServer();
  host = await Host.start({ port: held.first, args: ["--ports", "3", "--allow-origin", originOf(allowed)] });
  browser = await chromium.launch({
    executablePath: env("ZELKAPP_CHROMIUM", "/usr/bin/chromium"),
    headless: true,
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9",
           "--no-first-run", "--disable-features=Translate,OptimizationHints,MediaRouter"],
  });
  console.log(`host on port ${host.port} of ${held.first}..${held.first + 2}; ${browser.version()}`);
});

after(async () => {
  if (browser) await browser.close();
  for (const s of [allowed, foreign]) if (s) await new Promise((resolve) => s.close(resolve));
  held?.close();
  if (host) assert.equal(await host.stop(), 0);
});

test("a page of an allowed origin passes over the refusing and the silent port to its host", async () => {
  const first = held.first;
  assert.equal(host.port, first + 2, host.log);
  const got = await connectFrom(allowed);
  assert.equal(got.code, undefined, got.message);
  const { permission, version, hostVersion, componentRegistered, methods, comIdlProblem, ...where } =
    got.status;
  assert.deepEqual(where, {
    url: `ws://127.0.0.1:${first + 2}/`, connected: true, port: first + 2,
    portsTried: [first, first + 1, first + 2],
  });
  // The host's state, from the /health the search read in the browser.
  assert.deepEqual({ componentRegistered, methods, comIdlProblem }, { componentRegistered: true, methods: 10, comIdlProblem: "" });
  assert.match(hostVersion, /^\d+\.\d+\.\d+/);
  // A page on this machine is not gated: whatever the browser says, it was not a refusal.
  assert.notEqual(permission, "denied");
  assert.equal(version, VERSION);
  assert.equal(typeof got.version, "string");
  assert.notEqual(got.version, "");
});

test("a page of an origin the host does not allow finds no host, and is told the ports", async () => {
  const first = held.first;
  const got = await connectFrom(foreign);
  assert.equal(got.code, "unreachable", JSON.stringify(got));
  assert.match(got.message, new RegExp(`\\(${first}, ${first + 1}, ${first + 2}\\)`));
});
