// The browser's local network gate in a real browser: headless Chromium
// (Debian's, driven by playwright-core) opens a page of a public site, the
// test's own static server under a name of its own that the browser resolves
// to 127.0.0.1 and whose address and port it is told to treat as public
// (--ip-address-space-overrides), and the page connects with zelkapp.js to the
// host under Wine with the demo component. With the local network permission
// denied, or the prompt left unanswered (headless Chromium answers it with a
// refusal), the browser keeps the connection from the host and the client
// says blocked_by_browser; with it granted the page connects and calls. The
// same page from a port the browser treats as this machine's connects without
// any permission, so the refusals are the gate's and not the host's. A
// Chromium without the gate fails here: its public page would connect.
//
// Run by wshost/e2e/run_with_demo.sh with WSHOST_EXE, WSHOST_LAUNCHER and
// WSHOST_WORKDIR, as demo_page.test.mjs is; ZELKAPP_CHROMIUM names the
// browser. Everything talks to 127.0.0.1 only; the host, the static servers
// and the browser are stopped at the end, and every wait is bounded.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { Host } from "../web_tests/hosted.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// The client and the module it imports.
const scripts = new Map(["zelkapp.js", "certificate.js"].map(
  (name) => ["/" + name, readFileSync(join(here, "..", "web", name))]));
const CONNECT_MS = 20000;  // the client's own limit for opening; Wine answers well within it

let host = null;
let publicSite = null;  // the static server the browser takes for a public site
let localSite = null;   // the same pages, on a port the browser takes for this machine
let browser = null;
const seen = [];        // what each case did, printed at the end

// A blank page and zelkapp.js with its import, nothing else.
function startSite() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    if (path === "/") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end("<!doctype html><title>page</title>");
    } else if (scripts.has(path)) {
      res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(scripts.get(path));
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
// The public site's name; the browser takes its page for a secure context, as
// it would an https:// one, for the gate asks only those.
const PUBLIC_NAME = "app.example.test";
const originOf = (server) =>
  `http://${server === publicSite ? PUBLIC_NAME : "127.0.0.1"}:${server.address().port}`;

// Sets the site's local network permissions (name -> "granted" or "denied")
// in the page's context, as the user would in the site settings. Chromium
// drops them when the session that set them ends, so the caller ends it.
async function setPermissions(context, page, origin, settings) {
  const session = await context.newCDPSession(page);
  const { targetInfo } = await session.send("Target.getTargetInfo");
  await session.detach();
  const browserSession = await browser.newBrowserCDPSession();
  for (const [name, setting] of Object.entries(settings)) {
    await browserSession.send("Browser.setPermission", {
      permission: { name }, setting, origin, browserContextId: targetInfo.browserContextId,
    });
  }
  return browserSession;
}

// The page's connect() and one call, as a page does them; what it got.
function connectFromPage(page, url, limit) {
  return page.evaluate(async ({ url, limit }) => {
    const { ZelkappClient } = await import("/zelkapp.js");
    const permissionsBefore = {};
    for (const name of ["loopback-network", "local-network-access"]) {
      permissionsBefore[name] = await navigator.permissions.query({ name }).then((s) => s.state, (e) => e.name);
    }
    const c = new ZelkappClient({ url, timeout: limit, reconnect: false });
    try {
      await c.connect();
      const version = await c.call("SOF_GetVersion");
      return { connected: true, version, status: c.status(), permissionsBefore };
    } catch (e) {
      return { connected: false, code: e.code, message: e.message, permission: e.permission,
               status: c.status(), permissionsBefore };
    } finally {
      c.close();
    }
  }, { url, limit });
}

before(async () => {
  publicSite = await startSite();
  localSite = await startSite();
  host = await Host.start({
    args: ["--allow-origin", originOf(publicSite), "--allow-origin", originOf(localSite)],
  });
  browser = await chromium.launch({
    executablePath: process.env.ZELKAPP_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // Loopback only, as in demo_page.test.mjs, with the public site's name on
    // 127.0.0.1; its port is public to the browser, the other stays this
    // machine's.
    args: [`--host-resolver-rules=MAP ${PUBLIC_NAME} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
           "--proxy-server=127.0.0.1:9", `--proxy-bypass-list=${PUBLIC_NAME}`,
           `--unsafely-treat-insecure-origin-as-secure=${originOf(publicSite)}`,
           "--no-first-run", "--disable-features=Translate,OptimizationHints,MediaRouter",
           `--ip-address-space-overrides=127.0.0.1:${publicSite.address().port}=public`],
  });
});

after(async () => {
  if (browser) {
    console.log(`${browser.version()}:\n  ${seen.join("\n  ")}`);
    await browser.close();
  }
  for (const server of [publicSite, localSite]) {
    if (server) await new Promise((resolve) => server.close(resolve));
  }
  if (host) await host.stop();
});

const ALL_DENIED = { "loopback-network": "denied", "local-network": "denied", "local-network-access": "denied" };
const cases = [
  { name: "a public page with the permission denied", site: () => publicSite, settings: ALL_DENIED,
    before: "denied", connects: false, permission: "denied" },
  { name: "a public page with only loopback-network denied", site: () => publicSite,
    settings: { "loopback-network": "denied" }, before: "denied", connects: false, permission: "denied" },
  // Headless Chromium answers the prompt itself, with a refusal.
  { name: "a public page whose prompt nobody answers", site: () => publicSite,
    before: "prompt", connects: false, permission: ["denied", "prompt"] },
  { name: "a public page with loopback-network granted", site: () => publicSite,
    settings: { "loopback-network": "granted" }, before: "granted", connects: true,
    permission: "granted" },
  // Playwright's name, which it sends as Chromium's three (local network
  // access, local network, loopback network).
  { name: "a public page granted local-network-access by Playwright", site: () => publicSite, grant: true,
    before: "granted", connects: true, permission: "granted" },
  { name: "a page of this machine, without any permission", site: () => localSite,
    before: "prompt", connects: true, permission: ["prompt", "granted"] },
];

for (const c of cases) {
  test(`local network access: ${c.name}`, async () => {
    const origin = originOf(c.site());
    const context = await browser.newContext();
    let settingsSession = null;
    try {
      if (c.grant) await context.grantPermissions(["local-network-access"], { origin });
      const page = await context.newPage();
      if (c.settings) settingsSession = await setPermissions(context, page, origin, c.settings);
      await page.goto(origin + "/");
      const opened = (host.log.match(/opened #/g) || []).length;
      const got = await connectFromPage(page, host.url, CONNECT_MS);
      seen.push(`${c.name}: ${got.connected ? `connected (${got.version})` : got.code}, ` +
                `permission ${got.status.permission} (asked before: ${JSON.stringify(got.permissionsBefore)})`);
      // The state the site settings give, as the page reads it.
      assert.equal(got.permissionsBefore["loopback-network"], c.before, JSON.stringify(got));
      const permissions = [c.permission].flat();
      assert.ok(permissions.includes(got.status.permission), JSON.stringify(got));
      if (c.connects) {
        assert.equal(got.connected, true, JSON.stringify(got));
        assert.notEqual(got.version, "");
        return;
      }
      assert.equal(got.code, "blocked_by_browser", JSON.stringify(got));
      assert.equal(got.permission, got.status.permission);
      assert.match(got.message, /site settings/);
      assert.match(got.message, /LoopbackNetworkAllowedForUrls/);
      // The browser stopped it before the host heard of it.
      assert.equal((host.log.match(/opened #/g) || []).length, opened, host.log);
    } finally {
      await settingsSession?.detach();
      await context.close();
    }
  });
}
