// The demo page in a real browser: headless Chromium (Debian's, driven by
// playwright-core) opens the page that the host serves, with the demo
// component behind it, and goes through what a user does: the catalogue, the
// login, signing a text with characters outside every ANSI code page's common
// part, verifying it (by the component and by the browser's WebCrypto), a
// wrong PIN, the key pulled out while two pages are open, a page of another
// origin, a script and a style put into the page (which its
// Content-Security-Policy keeps from running), and a key locked by wrong
// PINs. It saves a screenshot of the page after signing.
//
// Run by wshost/e2e/run_with_demo.sh (the demo's prefix and working
// directory) with WSHOST_EXE (wshost.exe), WSHOST_LAUNCHER (the Wine runner)
// and WSHOST_WORKDIR, which the client tests' Host reads; ZELKAPP_CHROMIUM
// names the browser (/usr/bin/chromium) and ZELKAPP_SCREENSHOT where the
// picture goes. Everything talks to
// 127.0.0.1 only; the host, the static server and the browser it starts are
// stopped at the end, and every wait is bounded.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";
import WebSocket from "ws";

import { mkdtempSync } from "node:fs";
import { execFileSync } from "node:child_process";

import { Host } from "../web_tests/hosted.mjs";

const USER = "DEMO0001";
const PIN = "123456";
const WRONG_PIN = "000000";
const SIGNED = "Zahlung 100 € an 山田";
const ALTERED = "Zahlung 100 € an 田中";
const WAIT_MS = 30000;  // Wine is slow to start a component; a step that takes this long has failed

const env = (name, fallback) => {
  const value = process.env[name] || fallback;
  if (!value) throw new Error(`${name} is not set (run through wshost/e2e/run_with_demo.sh)`);
  return value;
};
const hostExe = env("WSHOST_EXE");
const webRoot = join(dirname(hostExe), "web");
const screenshotPath = env("ZELKAPP_SCREENSHOT", join(tmpdir(), "screenshot-signing.png"));

let host = null;          // the host under Wine (Host: port, url, origin, log)
let other = null;         // the static server of another origin
let browser = null;
let context = null;
let page = null;          // the page that goes through the flow
let direct = null;        // a WebSocket of this test's own, to check the page against

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `read()` gives a text that matches; fails with the last text.
async function waitForText(what, read, pattern, limit = WAIT_MS) {
  const deadline = Date.now() + limit;
  let text = "";
  for (;;) {
    text = (await read()) ?? "";
    if (pattern.test(text)) return text;
    if (Date.now() >= deadline) assert.fail(`${what}: "${text}" does not match ${pattern} after ${limit} ms`);
    await sleep(100);
  }
}
const textOf = (p, selector) => () => p.locator(selector).first().textContent();
const expectText = (p, selector, pattern, limit) => waitForText(selector, textOf(p, selector), pattern, limit);

// The web root's files from another origin: the same page, served elsewhere.
function startOtherOrigin() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer((req, res) => {
    const name = new URL(req.url, "http://127.0.0.1").pathname.slice(1) || "index.html";
    if (!/^[a-z][a-z0-9_.-]*$/i.test(name) || !types[extname(name)]) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(join(webRoot, name));
      res.writeHead(200, { "Content-Type": `${types[extname(name)]}; charset=utf-8` }).end(body);
    } catch (e) {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// A connection of the test's own, with the host's origin, to learn what the
// page should show.
function openDirect() {
  const socket = new WebSocket(host.url, { origin: host.origin });
  let next = 1;
  const waiting = new Map();
  socket.on("message", (data) => {
    const reply = JSON.parse(String(data));
    const entry = waiting.get(reply.call_cmd_id);
    if (entry) {
      waiting.delete(reply.call_cmd_id);
      entry(reply.retVal);
    }
  });
  const call = (method, ...param) => new Promise((resolve, reject) => {
    const id = `direct-${next++}`;
    const timer = setTimeout(() => reject(new Error(`no reply to ${method}`)), WAIT_MS);
    waiting.set(id, (value) => {
      clearTimeout(timer);
      resolve(value);
    });
    socket.send(JSON.stringify({ call_cmd_id: id, zelk_func_name: method, param }));
  });
  return new Promise((resolve, reject) => {
    socket.once("open", () => resolve({ call, close: () => socket.close() }));
    socket.once("error", reject);
  });
}

async function openPage(url) {
  const p = await context.newPage();
  p.on("pageerror", (error) => console.log(`page error on ${url}: ${error.message}`));
  await p.goto(url);
  return p;
}

async function openConnectedPage() {
  const p = await openPage(`http://127.0.0.1:${host.port}/`);
  await expectText(p, "#connection", /^connected$/);
  return p;
}

async function logIn(p, pin) {
  const before = await p.locator("#login-result").textContent();
  await p.locator("#login-result").evaluate((e) => (e.textContent = ""));
  await p.fill("#user", USER);
  await p.fill("#pin", pin);
  await p.press("#pin", "Enter");
  const text = await expectText(p, "#login-result", /\S/);
  return { before, text };
}

async function verify(p, text, signature) {
  await p.fill("#verify-text", text);
  if (signature !== undefined) await p.fill("#verify-signature", signature);
  await p.press("#verify-text", "Enter");
  const done = /^signature (valid|invalid)|failed/;
  return {
    component: await expectText(p, "#component-verdict", done),
    browser: await expectText(p, "#browser-verdict", done),
  };
}

// The fonts Chromium drew an element's text with.
async function fontsOf(p, selector) {
  const cdp = await p.context().newCDPSession(p);
  const { root } = await cdp.send("DOM.getDocument");
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  await cdp.send("CSS.enable");
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  await cdp.detach();
  return fonts;
}

before(async () => {
  host = await Host.start();
  other = await startOtherOrigin();
  direct = await openDirect();
  browser = await chromium.launch({
    executablePath: env("ZELKAPP_CHROMIUM", "/usr/bin/chromium"),
    headless: true,
    // Loopback only: no name resolves, and whatever is not loopback goes to
    // a proxy that is not there.
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--proxy-server=127.0.0.1:9",
           "--no-first-run", "--disable-features=Translate,OptimizationHints,MediaRouter"],
  });
  context = await browser.newContext({ viewport: { width: 1024, height: 900 }, locale: "en-US" });
  console.log(`host on port ${host.port} under LC_ALL=${process.env.ZELKAPP_WINE_LOCALE || "C.UTF-8"}; ` +
              `${browser.version()}`);
});

after(async () => {
  if (direct) direct.close();
  if (browser) await browser.close();
  if (other) await new Promise((resolve) => other.close(resolve));
  if (host) await host.stop();
});

test("the page lists the catalogue, with an input per argument by its type", async () => {
  page = await openConnectedPage();
  const catalogue = JSON.parse(await direct.call("debug_query_all_func"));
  const rows = page.locator("#catalogue tbody tr");
  await waitForText("catalogue rows", async () => String(await rows.count()), new RegExp(`^${catalogue.length}$`));
  for (const entry of catalogue) {
    const row = page.locator(`#catalogue tr[data-method="${entry.func_name}"]`);
    const types = await row.locator("input").evaluateAll((inputs) => inputs.map((i) => [i.dataset.type, i.type]));
    const inputType = { BSTR: "text", LONG: "number", SHORT: "number", VARIANT_BOOL: "checkbox" };
    // The panel knows the demo's PIN arguments, and hides them.
    const pins = { SOF_Login: [1] }[entry.func_name] || [];
    assert.deepEqual(types, entry.in_type.map((t, i) => [t, pins.includes(i) ? "password" : inputType[t]]),
                     entry.func_name);
    assert.equal(await row.locator("code.method").evaluate((e) => getComputedStyle(e).whiteSpace), "nowrap",
                 `${entry.func_name} may break mid-word`);
    assert.equal(await row.locator("td").nth(2).textContent(), entry.out_type, entry.func_name);
  }
  const version = await direct.call("SOF_GetVersion");
  assert.notEqual(version, "");
  const row = page.locator('#catalogue tr[data-method="SOF_GetVersion"]');
  await row.getByRole("button", { name: "Call" }).click();
  // The answer as the text it is, not as JSON.
  await waitForText("SOF_GetVersion's answer", () => row.locator("output").textContent(),
                    new RegExp(`^${version.replace(/[.()]/g, "\\$&")}$`));
  // The log tells the call and its answer in words.
  const log = await page.locator("#log").textContent();
  assert.match(log, /#\d+ SOF_GetVersion\(\)/);
  assert.ok(log.includes(`SOF_GetVersion: ${version}`), log);
  assert.match(log, /debug_query_all_func: the catalogue, \d+ methods/);
  assert.doesNotMatch(log, /zelk_func_name|retVal/);
});

test("an argument the browser's range check refuses leaves no earlier answer", async () => {
  const row = page.locator('#catalogue tr[data-method="SOF_SetSignMethod"]');
  await row.locator("input").fill("1");
  await row.getByRole("button", { name: "Call" }).click();
  await waitForText("SOF_SetSignMethod's answer", () => row.locator("output").textContent(), /^-?\d+$/);
  await row.locator("input").fill("70000");  // over a SHORT's range: the browser blocks the call
  await row.getByRole("button", { name: "Call" }).click();
  await waitForText("SOF_SetSignMethod's refusal", () => row.locator("output").textContent(), /^not called: \S/);
  await row.locator("input").fill("1");
  await row.getByRole("button", { name: "Call" }).click();
  await waitForText("SOF_SetSignMethod's answer", () => row.locator("output").textContent(), /^-?\d+$/);
});

test("logging in with the right PIN", async () => {
  const { text } = await logIn(page, PIN);
  assert.equal(text, `logged in as ${USER}`);
  await expectText(page, "#certificate", /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
  assert.equal(await page.locator("#sign-form button").isDisabled(), false);
});

test("signing a text, which both the component and the browser find valid", async () => {
  await page.fill("#text", SIGNED);
  await page.press("#text", "Enter");
  await expectText(page, "#sign-result", new RegExp(`^signed “${SIGNED}”$`));
  const signature = await expectText(page, "#signature", /^[A-Za-z0-9+/]+={0,2}$/);
  assert.equal(Buffer.from(signature, "base64").length, 64, "an r‖s signature of P-256");
  assert.equal(await page.inputValue("#verify-text"), SIGNED);
  const verdicts = await verify(page, SIGNED);
  assert.deepEqual(verdicts, { component: "signature valid", browser: "signature valid" });
  await expectText(page, "#status", /^both say: signature valid$/);
  // The signed text as the page shows it, drawn with a font that has its
  // CJK characters.
  const fonts = await fontsOf(page, "#sign-result");
  assert.ok(fonts.some((f) => /CJK/.test(f.familyName) && f.glyphCount > 0),
            `no CJK font drew the text: ${JSON.stringify(fonts)}`);
  const steps = await page.locator(".steps").boundingBox();
  mkdirSync(dirname(screenshotPath), { recursive: true });
  const scrolled = await page.evaluate(() => window.scrollY);
  await page.screenshot({
    path: screenshotPath,
    fullPage: true,  // the clip is then in the page's coordinates
    clip: { x: 0, y: 0, width: 1024, height: Math.ceil(scrolled + steps.y + steps.height) },
  });
  console.log(`screenshot: ${screenshotPath}`);
});

test("the same signature over another text is invalid for both", async () => {
  const verdicts = await verify(page, ALTERED);
  assert.deepEqual(verdicts, { component: "signature invalid", browser: "signature invalid" });
  await expectText(page, "#status", /^both say: signature invalid$/);
});

test("a signature that is not base64 is no verdict for the browser", async () => {
  const signature = await page.inputValue("#verify-signature");
  const verdicts = await verify(page, SIGNED, "not a signature");
  assert.deepEqual(verdicts, { component: "signature invalid",
                               browser: "verifying failed: the signature is not base64" });
  await expectText(page, "#status", /^verifying failed: the signature is not base64$/);
  await page.fill("#verify-signature", signature);
});

test("a wrong PIN shows the tries left", async () => {
  const left = Number(await direct.call("SOF_GetPinRetryCount", USER));
  assert.ok(left > 1, `${left} tries left before the test`);
  const { text } = await logIn(page, WRONG_PIN);
  assert.equal(text, `wrong PIN, ${left - 1} tries left`);
  assert.equal(await direct.call("SOF_GetPinRetryCount", USER), String(left - 1));
  await expectText(page, "#status", new RegExp(`^wrong PIN, ${left - 1} tries left$`));
  assert.equal((await logIn(page, PIN)).text, `logged in as ${USER}`);
  assert.equal(await direct.call("SOF_GetPinRetryCount", USER), String(left));
});

test("pulling the key out reaches two open pages, and the page says so", async () => {
  const second = await openConnectedPage();
  await page.click("#remove-key");
  for (const p of [page, second]) {
    await p.locator('#notices li[data-kind="remove"]').waitFor({ timeout: WAIT_MS });
    await expectText(p, "#key", /^key removed$/);
    await expectText(p, "#status", /^the key was removed/);
  }
  assert.equal(await page.locator("#sign-form button").isDisabled(), true);
  assert.equal((await logIn(page, PIN)).text, "the key was removed");
  await second.click("#insert-key");
  for (const p of [page, second]) {
    await p.locator('#notices li[data-kind="insert"]').waitFor({ timeout: WAIT_MS });
    await expectText(p, "#key", /^key present$/);
  }
  assert.equal((await logIn(page, PIN)).text, `logged in as ${USER}`);
  await second.close();
});

test("a page of another origin cannot connect, and sees why", async () => {
  const origin = `http://127.0.0.1:${other.address().port}`;
  const stranger = await openPage(`${origin}/`);
  // Served elsewhere, the page first tries its own server, which is no host.
  await expectText(stranger, "#status", /^connecting failed: .*\[unreachable\]$/);
  const url = `ws://127.0.0.1:${host.port}/`;
  await stranger.fill("#url", url);
  await stranger.press("#url", "Enter");
  await expectText(stranger, "#status",
                   new RegExp(`^connecting failed: cannot reach the host at ${url}.*\\[unreachable\\]$`));
  await expectText(stranger, "#connection", /^not connected$/);
  await waitForText("the host's log", async () => host.log,
                    new RegExp(`origin "${origin}" is not on the allow-list`));
  await stranger.close();
});

test("the page runs with its policy, and a script or style put into it does not", async () => {
  const p = await context.newPage();
  // Every violation from the start, the page's own included.
  await p.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation",
                              (e) => window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  await p.goto(`http://127.0.0.1:${host.port}/`);
  await expectText(p, "#connection", /^connected$/);
  await waitForText("catalogue rows", async () => String(await p.locator("#catalogue tbody tr[data-method]").count()),
                    /^[1-9]/);
  assert.deepEqual(await p.evaluate(() => window.__violations), [], "the page's own files break its policy");
  const injected = await p.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__injected = 1";
    document.head.append(script);
    const style = document.createElement("style");
    style.textContent = "body { visibility: hidden }";
    document.head.append(style);
    const handler = document.createElement("div");
    handler.setAttribute("onclick", "window.__injected = 2");
    document.body.append(handler);
    handler.click();
    // Violations are reported in a task of their own.
    for (let i = 0; i < 50 && window.__violations.length < 3; i++) await new Promise((r) => setTimeout(r, 100));
    return { ran: window.__injected, visibility: getComputedStyle(document.body).visibility,
             violations: window.__violations };
  });
  assert.equal(injected.ran, undefined, "an injected script ran");
  assert.equal(injected.visibility, "visible", "an injected style applied");
  assert.deepEqual(injected.violations.sort(),
                   ["script-src-attr inline", "script-src-elem inline", "style-src-elem inline"]);
  await p.close();
});

// Logged in and signed, so that there is a login, a certificate, a
// signature and both verdicts to drop.
async function signedIn(p) {
  assert.equal((await logIn(p, PIN)).text, `logged in as ${USER}`);
  await expectText(p, "#certificate", /^([0-9A-F]{2}:){31}/);
  await p.fill("#text", SIGNED);
  await p.press("#text", "Enter");
  await expectText(p, "#sign-result", /^signed/);
  assert.deepEqual(await verify(p, SIGNED), { component: "signature valid", browser: "signature valid" });
}

// The host stops; while it is away the page counts down to its next try and
// offers Try now, which the test presses once the host is back on its port.
async function restartHost(p) {
  const port = host.port;
  direct.close();
  await host.stop();
  await expectText(p, "#status", /^the connection to the host was lost \(.*\): trying again; log in once it is back$/);
  // Away long enough for the delay to have grown to 4 s (0.5, 1, 2, 4).
  await expectText(p, "#connection", /^reconnecting in [4-9] s$/);
  assert.equal(await p.locator("#try-now").isVisible(), true, "no Try now while reconnecting");
  host = await Host.start({ port });
  direct = await openDirect();
  const due = Number(/\d+/.exec(await p.locator("#connection").textContent()));
  const pressed = Date.now();
  await p.click("#try-now");
  // Well before the try that was due: Try now tried at once.
  await expectText(p, "#connection", /^connected$/, Math.max(due * 1000 - 1000, 500));
  assert.equal(await p.locator("#key").textContent(), "key: not known yet", "the key's state of the old host");
  console.log(`Try now with the next try due in ${due} s: connected ${Date.now() - pressed} ms later`);
}

const LOGIN_ENDINGS = [
  {
    name: "the login ends elsewhere, so signing fails",
    end: async (p) => {
      assert.equal(await direct.call("SOF_Logout", USER), "true");
      await p.press("#text", "Enter");
    },
    status: /^signing failed: the key no longer holds this login: log in again$/,
    login: /^signing failed: the key no longer holds this login: log in again$/,
  },
  {
    name: "the host restarts",
    end: restartHost,
    status: /^reconnected to ws:\/\/127\.0\.0\.1:\d+\/: .*; log in again$/,
    login: /^the connection to the host was lost: log in again$/,
    screenshot: "screenshot-restart.png",
  },
];

for (const ending of LOGIN_ENDINGS) {
  test(`when ${ending.name}, the page drops the login and leads back to it`, async () => {
    await signedIn(page);
    await ending.end(page);
    await expectText(page, "#status", ending.status);
    await expectText(page, "#login-result", ending.login);
    for (const [selector, text] of [["#certificate", "none yet"], ["#signature", "none yet"],
                                    ["#component-verdict", "not checked yet"],
                                    ["#browser-verdict", "not checked yet"]]) {
      assert.equal(await page.locator(selector).textContent(), text, selector);
    }
    for (const form of ["#sign-form", "#verify-form"]) {
      assert.equal(await page.locator(`${form} button`).isDisabled(), true, `${form} is still open`);
    }
    assert.equal(await page.locator("#login-form button").isDisabled(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "pin");
    if (ending.screenshot) {
      const path = join(dirname(screenshotPath), ending.screenshot);
      await page.screenshot({ path, fullPage: false });
      console.log(`screenshot: ${path}`);
    }
    assert.equal((await logIn(page, PIN)).text, `logged in as ${USER}`);
  });
}

const wine = (...args) => execFileSync(env("WSHOST_LAUNCHER"), args,
                                       { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
const demoDll = () => wine("winepath", "-w", join(dirname(hostExe), "zelk_demo_component.dll"));

// Hosts that answer but cannot serve the component: the page reads /health
// and says what is missing instead of "connected". Each row's start returns
// what puts the prefix back (run_with_demo.sh registers the component again
// at every run, should a test stop halfway).
const HOST_PROBLEMS = [
  {
    name: "a working folder without COM.idl",
    start: () => ({ workdir: wine("winepath", "-w", mkdtempSync(join(tmpdir(), "zelkapp-no-idl-"))),
                    undo: () => {} }),
    badge: /^no catalogue$/,
    status: /^the host has no method catalogue: put the component's COM\.idl in the host's working folder/,
    screenshot: "screenshot-no-catalogue.png",
  },
  {
    name: "the component not registered",
    start: () => {
      wine("regsvr32", "/u", "/s", demoDll());
      return { workdir: undefined, undo: () => wine("regsvr32", "/s", demoDll()) };
    },
    badge: /^component missing$/,
    status: /^the host answers, but the certificate component is not installed on this machine/,
    screenshot: "screenshot-no-component.png",
  },
];

for (const problem of HOST_PROBLEMS) {
  test(`a host with ${problem.name}: the page says so instead of connected`, async () => {
    const { workdir, undo } = problem.start();
    let other = null;
    try {
      other = await Host.start({ workdir });
      const p = await openPage(`http://127.0.0.1:${other.port}/`);
      await expectText(p, "#connection", problem.badge);
      await expectText(p, "#status", problem.status);
      assert.equal(await p.locator("#login-form button").isDisabled(), true, "the login is open");
      const path = join(dirname(screenshotPath), problem.screenshot);
      await p.screenshot({ path, fullPage: false });
      console.log(`screenshot: ${path}`);
      await p.close();
    } finally {
      if (other) await other.stop();
      undo();
    }
  });
}

test("Disconnect ends the login and the catalogue, and says no more of that connection", async () => {
  await signedIn(page);
  await page.click("#disconnect");
  await expectText(page, "#connection", /^not connected$/);
  await sleep(500);  // the closed connection's own close arrives after the click
  assert.equal(await page.locator("#status").textContent(), "disconnected");
  assert.equal(await page.locator("#signature").textContent(), "none yet");
  assert.equal(await page.locator("#login-form button").isDisabled(), true);
  assert.equal(await page.locator("#catalogue tbody").textContent(), "not connected");
  await page.click("#connect");
  await expectText(page, "#connection", /^connected$/);
  assert.equal((await logIn(page, PIN)).text, `logged in as ${USER}`);
});

test("wrong PINs lock the key, and then the right one is refused too", async () => {
  let left = Number(await direct.call("SOF_GetPinRetryCount", USER));
  const texts = [];
  for (let round = 0; round < 20 && left > 0; round++) {
    texts.push((await logIn(page, WRONG_PIN)).text);
    left = Number(await direct.call("SOF_GetPinRetryCount", USER));
  }
  assert.equal(left, 0, texts.join(" / "));
  // The last try is warned of; the lock says what the user can do.
  assert.equal(texts.at(-2), "wrong PIN, 1 try left: one more wrong PIN locks the key");
  const locked = /^the key is locked: no PIN tries are left, .*can unlock it/;
  assert.match(texts.at(-1), locked);
  assert.match((await logIn(page, PIN)).text, locked);
});
