// The host's state for pages in a real browser: headless Chromium opens pages
// of an allowed and of a foreign origin (static servers of the test) against
// the host under Wine with the demo component. The browser's own CORS check
// decides: the allowed page may read the host's zelkapp.js (as a module
// import and a fetch of mode "cors") and its /health, so status() tells the
// host's state; the foreign page may do neither, and connect() says the host
// answers but refuses its origin. A port where nothing listens says so.
//
// Run by wshost/e2e/run_with_demo.sh with WSHOST_EXE, WSHOST_LAUNCHER and
// ZELKAPP_CHROMIUM, as ports.test.mjs is. Everything talks to 127.0.0.1 only,
// every wait is bounded, and what the test starts is stopped at its end.
import assert from "node:assert/strict";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { Host } from "../web_tests/hosted.mjs";

const env = (name, fallback) => {
  const value = process.env[name] || fallback;
  if (!value) throw new Error(`${name} is not set (run through wshost/e2e/run_with_demo.sh)`);
  return value;
};

let host = null;
let allowed = null;  // the static server of the allowed origin
let foreign = null;  // and of one the host does not allow
let browser = null;

// An empty page from an origin of its own; the client comes from the host.
function startPageServer() {
  const server = createHttpServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>page</title>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
const originOf = (server) => `http://127.0.0.1:${server.address().port}`;

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

before(async () => {
  allowed = await startPageServer();
  foreign = await startPageServer();
  host = await Host.start({ args: ["--allow-origin", originOf(allowed)] });
  browser = await chromium.launch({
    executablePath: env("ZELKAPP_CHROMIUM", "/usr/bin/chromium"),
    headless: true,
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9",
           "--no-first-run", "--disable-features=Translate,OptimizationHints,MediaRouter"],
  });
  console.log(`host on port ${host.port}; ${browser.version()}`);
});

after(async () => {
  if (browser) await browser.close();
  for (const s of [allowed, foreign]) if (s) await new Promise((resolve) => s.close(resolve));
  if (host) assert.equal(await host.stop(), 0);
});

// In a page of the server's origin: the host's client files read with CORS,
// and the client's connect() to url with the module it imported from the
// host, or (where the page may not import it) from the allowed origin's copy.
async function fromPage(server, url) {
  const page = await browser.newPage();
  try {
    await page.goto(originOf(server) + "/");
    return await page.evaluate(async ({ hostHttp, url }) => {
      const files = {};
      for (const name of ["zelkapp.js", "zelkapp.d.ts"]) {
        files[name] = await fetch(`${hostHttp}/${name}`, { mode: "cors", cache: "no-store" })
          .then((r) => ({ read: true, status: r.status }),
                (e) => ({ read: false, error: e.name }));
      }
      let zelkapp;
      try {
        zelkapp = await import(`${hostHttp}/zelkapp.js`);
        files.imported = true;
      } catch (e) {
        files.imported = false;
        return { files };
      }
      const c = new zelkapp.ZelkappClient({ url, reconnect: false, probeTimeout: 3000 });
      try {
        await c.connect();
        const version = await c.call("SOF_GetVersion");
        return { files, connected: true, version, status: c.status() };
      } catch (e) {
        return { files, connected: false, code: e.code, message: e.message, hostAnswers: e.hostAnswers };
      } finally {
        c.close();
      }
    }, { hostHttp: `http://127.0.0.1:${host.port}`, url });
  } finally {
    await page.close();
  }
}

test("an allowed page reads the client's files and the host's state", async () => {
  const got = await fromPage(allowed, host.url);
  for (const name of ["zelkapp.js", "zelkapp.d.ts"]) {
    // A fetch of mode "cors" resolves only where the answer names the page's origin.
    assert.deepEqual(got.files[name], { read: true, status: 200 }, name);
  }
  assert.equal(got.files.imported, true);
  assert.equal(got.connected, true, JSON.stringify(got));
  const health = await (await fetch(`http://127.0.0.1:${host.port}/health`)).json();
  assert.equal(got.status.hostVersion, health.version);
  assert.equal(got.status.componentRegistered, true);
  assert.equal(got.status.methods, health.com_idl_methods);
  assert.equal(got.status.comIdlProblem, "");
  assert.equal(typeof got.version, "string");
});

test("a foreign page may not read the client's files, and is told the host refuses its origin", async () => {
  const got = await fromPage(foreign, host.url);
  for (const name of ["zelkapp.js", "zelkapp.d.ts"]) {
    assert.deepEqual(got.files[name], { read: false, error: "TypeError" }, name);
  }
  assert.equal(got.files.imported, false, "the browser refuses the host's module to this page");
  // So the foreign page serves its own copy of zelkapp.js, as a site that copied it would.
  const page = await browser.newPage();
  try {
    // zelkapp.js imports certificate.js beside it.
    for (const name of ["zelkapp.js", "certificate.js"]) {
      await page.route(`${originOf(foreign)}/${name}`, async (route) => {
        const body = await (await fetch(`http://127.0.0.1:${host.port}/${name}`)).text();
        await route.fulfill({ status: 200, contentType: "text/javascript", body });
      });
    }
    await page.goto(originOf(foreign) + "/");
    const noHost = `ws://127.0.0.1:${await freePort()}/`;
    const seen = await page.evaluate(async ({ urls }) => {
      const { ZelkappClient } = await import("/zelkapp.js");
      const out = [];
      for (const url of urls) {
        const c = new ZelkappClient({ url, reconnect: false, probeTimeout: 3000 });
        try {
          await c.connect();
          out.push({ connected: true });
        } catch (e) {
          out.push({ code: e.code, message: e.message, hostAnswers: e.hostAnswers });
        } finally {
          c.close();
        }
      }
      return out;
    }, { urls: [host.url, noHost] });
    const [refused, nothing] = seen;
    assert.equal(refused.code, "unreachable", JSON.stringify(refused));
    assert.equal(refused.hostAnswers, true);
    assert.equal(refused.message,
                 `cannot reach the host at ${host.url}: the host answers but refuses this page's origin ` +
                   `(add it with --allow-origin: ${originOf(foreign)})`);
    assert.equal(nothing.code, "unreachable", JSON.stringify(nothing));
    assert.equal(nothing.hostAnswers, false);
    assert.match(nothing.message, /: no host answers at http:\/\/127\.0\.0\.1:\d+\/health \(is the host running\?\)$/);
  } finally {
    await page.close();
  }
  assert.match(host.log, new RegExp(`origin "${originOf(foreign)}" is not on the allow-list`));
});
