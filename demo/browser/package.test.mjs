// The client's npm package in a real browser: the package is built and packed
// as a page's project gets it (demo/web_tests/packed.mjs), unpacked, and served
// by a static server of the test whose origin the host allows. Headless
// Chromium opens a page that imports the ES module by the package's name (an
// import map) and one without modules that loads the IIFE build; each connects
// to the host under Wine with the demo component, logs in, signs, and checks
// the signature with the package's verifySignature.
//
// Run by wshost/e2e/run_with_demo.sh with WSHOST_EXE, WSHOST_LAUNCHER and
// ZELKAPP_CHROMIUM, as demo_page.test.mjs is. Everything talks to 127.0.0.1
// only, every wait is bounded, and what the test starts is stopped at its end.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join, normalize } from "node:path";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { VERSION } from "../web/zelkapp.js";
import { Host } from "../web_tests/hosted.mjs";
import { packedClient } from "../web_tests/packed.mjs";

const env = (name, fallback) => {
  const value = process.env[name] || fallback;
  if (!value) throw new Error(`${name} is not set (run through wshost/e2e/run_with_demo.sh)`);
  return value;
};

const PAGES = {
  "/module.html": `<!doctype html><meta charset="utf-8"><title>module</title>
<script type="importmap">{"imports": {"zelkapp-client": "/node_modules/zelkapp-client/zelkapp.js"}}</script>
<script type="module">import * as zelkapp from "zelkapp-client"; window.zelkapp = zelkapp;</script>`,
  "/iife.html": `<!doctype html><meta charset="utf-8"><title>iife</title>
<script src="/node_modules/zelkapp-client/zelkapp.iife.js"></script>`,
};

let packed = null;
let site = null;
let host = null;
let browser = null;

// The two pages, and the project's files under /node_modules/.
function startSite(project) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    if (PAGES[path]) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(PAGES[path]);
      return;
    }
    const file = normalize(join(project, path));
    if (!path.startsWith("/node_modules/") || !file.startsWith(join(project, "node_modules"))) {
      res.writeHead(404).end();
      return;
    }
    try {
      res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(readFileSync(file));
    } catch (e) {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

before(async () => {
  packed = await packedClient();
  site = await startSite(packed.project);
  const origin = `http://127.0.0.1:${site.address().port}`;
  host = await Host.start({ args: ["--allow-origin", origin] });
  browser = await chromium.launch({
    executablePath: env("ZELKAPP_CHROMIUM", "/usr/bin/chromium"),
    headless: true,
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9",
           "--no-first-run", "--disable-features=Translate,OptimizationHints,MediaRouter"],
  });
  console.log(`host on port ${host.port}; package ${packed.pack.filename}; ${browser.version()}`);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await new Promise((resolve) => site.close(resolve));
  if (host) assert.equal(await host.stop(), 0);
  if (packed) rmSync(packed.project, { recursive: true, force: true });
});

// Logs in, signs and verifies with the client the page's global `name` holds.
async function signFrom(path, name) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  try {
    await page.goto(`http://127.0.0.1:${site.address().port}${path}`);
    await page.waitForFunction((n) => window[n] !== undefined, name, { timeout: 10000 });
    const got = await page.evaluate(async ([n, url]) => {
      const z = window[n];
      const client = await z.connect({ url, reconnect: false });
      try {
        const text = "Zahlung 100 € an 山田";
        const loggedIn = await client.call("SOF_Login", "DEMO0001", "123456");
        const certificate = await client.callWithOptions("SOF_ExportUserCert", ["DEMO0001"], { emptyIsFailure: true });
        const signature = await client.callWithOptions("SOF_SignData", ["DEMO0001", text], { emptyIsFailure: true });
        return {
          names: Object.keys(z).sort(), version: z.VERSION, status: client.status().version, loggedIn,
          valid: await z.verifySignature(certificate, text, signature),
          otherText: await z.verifySignature(certificate, "Zahlung 100 € an 田中", signature),
        };
      } finally {
        await client.call("SOF_Logout", "DEMO0001");
        client.close();
      }
    }, [name, host.url]);
    assert.deepEqual(errors, []);
    return got;
  } finally {
    await page.close();
  }
}

const expected = {
  names: ["VERSION", "ZelkappClient", "ZelkappError", "connect", "explainCloseCode", "verifySignature"],
  version: VERSION, status: VERSION, loggedIn: true, valid: true, otherText: false,
};

test("a page that imports the packed ES module by the package's name signs and verifies", async () => {
  assert.deepEqual(await signFrom("/module.html", "zelkapp"), expected);
});

test("a page without modules that loads the packed IIFE build signs and verifies", async () => {
  assert.deepEqual(await signFrom("/iife.html", "Zelkapp"), expected);
});
