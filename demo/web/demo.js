// demo.js: the demo page, a model of a signing page. It connects to the host,
// walks the user through logging in to the key, signing a text and verifying
// the signature (by the component and, independently, by this browser with
// WebCrypto), shows the key's state from the host's notices, and lists every
// method of the catalogue with an input per argument. Whatever a reconnection,
// a lost session, a removed key or a failed signing makes untrue (the login,
// the certificate, signatures and verdicts) it drops, says why, and leads
// back to the step that is open again.
//
// Owner: index.html, which loads it as a module. Everything runs on the page's
// one event loop, so nothing needs a lock. Text from the host is shown with
// textContent only, never as markup.
import { ZelkappClient, ZelkappError } from "./zelkapp.js";
import { CertificateError, base64ToBytes, fingerprint, verifyInBrowser } from "./certificate.js";

const $ = (id) => document.getElementById(id);
const LOG_LINES = 200;

let client = null;
// What the flow has reached: the user logged in, their certificate (base64
// DER) and what the key's notices said last.
const flow = { user: null, certificate: null, key: "unknown" };
// What the host's /health said keeps pages from the component, or null.
let hostProblem = null;
let countdown = null;  // the timer of the next try's countdown

// The demo's methods whose arguments are PINs, by argument index: the
// catalogue gives only types, so a generic page cannot know which to hide.
const PIN_ARGUMENTS = { SOF_Login: [1] };

// The key's states, as the badge shows them and the status line tells them.
const KEY_STATES = {
  unknown: { badge: "key: not known yet" },
  present: { badge: "key present", notice: "a key was inserted: log in to use it" },
  absent: { badge: "key removed", notice: "the key was removed: log in again once it is back" },
};
const KEY_OF_NOTICE = { insert: "present", remove: "absent", unknown: "unknown" };

// An input for each declared argument type, and how its value is read.
const ARGUMENT_INPUTS = {
  BSTR: { attributes: { type: "text" }, read: (input) => input.value },
  LONG: { attributes: { type: "number", step: "1", min: "-2147483648", max: "2147483647" },
          read: readNumber },
  SHORT: { attributes: { type: "number", step: "1", min: "-32768", max: "32767" }, read: readNumber },
  VARIANT_BOOL: { attributes: { type: "checkbox" }, read: (input) => input.checked },
};

function readNumber(input) {
  if (input.value.trim() === "") throw new Error(`${input.getAttribute("aria-label")} is empty`);
  return Number(input.value);
}

// The status line, read out by screen readers as it changes.
function say(text, tone = "") {
  $("status").textContent = text;
  $("status").dataset.tone = tone;
}

// A step's result: "good", "bad" or "" (neutral).
function show(id, text, tone = "") {
  $(id).textContent = text;
  $(id).dataset.tone = tone;
}

// A message as a log line: the method and its call id, the arguments as the
// client masked them, a reply's answer as text, a key notice in words.
const methodsById = new Map();
function readable(direction, text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (e) {
    return text;
  }
  if (message === null || typeof message !== "object") return text;
  const id = message.call_cmd_id;
  if (direction === "out") {
    methodsById.set(id, message.zelk_func_name);
    const args = Array.isArray(message.param) ? message.param.join(", ") : "";
    const cookie = message.cookie !== undefined ? " with the session cookie" : "";
    return `#${id} ${message.zelk_func_name}(${args})${cookie}`;
  }
  if (id === "onUsbkeyChange") return `key notice: ${message.retVal}`;
  const method = methodsById.get(id) || "?";
  methodsById.delete(id);
  const session = message["set-cookie"] !== undefined ? " (the host handed out a session)" : "";
  let answer = message.retVal === "" ? "an empty answer" : String(message.retVal);
  if (method === "debug_query_all_func") {
    try {
      answer = `the catalogue, ${JSON.parse(message.retVal).length} methods`;
    } catch (e) {
      // As received.
    }
  }
  return `#${id} ${method}: ${answer}${session}`;
}

function log(kind, text) {
  const item = document.createElement("li");
  item.className = kind;
  const arrow = kind === "out" ? "→ " : kind === "in" ? "← " : "";
  item.textContent = `${new Date().toLocaleTimeString()} ${arrow}${text}`;
  $("log").append(item);
  while ($("log").childElementCount > LOG_LINES) $("log").firstElementChild.remove();
  $("log").scrollTop = $("log").scrollHeight;
}

function enable(formId, on) {
  $(formId).querySelector("fieldset").disabled = !on;
}

// Why a call failed, in the page's words. The module never says why a
// component call failed; while the key is known to be out, that is why.
function explain(error, action) {
  if (error instanceof ZelkappError) {
    if (error.code === "call_failed" && flow.key === "absent") return "the key was removed";
    const closed = error.closeCode !== undefined ? `, close code ${error.closeCode}` : "";
    return `${action} failed: ${error.message} [${error.code}${closed}]`;
  }
  if (error instanceof CertificateError) return `${action} failed: ${error.message}`;
  return `${action} failed: ${error && error.message ? error.message : error}`;
}

// An empty text result is how the module reports a failed call with a BSTR
// result (the client can only tell so for numbers and booleans).
async function callText(method, ...args) {
  const text = await client.call(method, ...args);
  if (text === "") {
    throw new ZelkappError("call_failed", `${method} failed: the component gave an empty result`,
                           { method });
  }
  return text;
}

function setConnection(state, text) {
  $("connection").dataset.state = state;
  $("connection").textContent = text;
  refreshForms();
}

// Each step's form is open once the steps before it are done.
function refreshForms() {
  const connected = client !== null && client.connected;
  const open = connected && hostProblem === null;
  $("disconnect").disabled = !connected;
  enable("login-form", open);
  enable("sign-form", open && flow.user !== null);
  enable("verify-form", open && flow.certificate !== null);
  for (const id of ["insert-key", "remove-key"]) {
    $(id).disabled = !open || !client.catalogue.has("Demo_SimulateKey");
  }
  $("try-now").hidden = client === null || client.connected || countdown === null;
}

// Drops the login and everything that came of it: its certificate, the
// signature and both verdicts. The login step is open again and says why.
function forget(why) {
  const wasIn = flow.user !== null;
  flow.user = null;
  flow.certificate = null;
  $("certificate").textContent = "none yet";
  $("signature").textContent = "none yet";
  $("verify-signature").value = "";
  show("sign-result", "");
  for (const id of ["component-verdict", "browser-verdict"]) show(id, "not checked yet");
  if (why) show("login-result", wasIn ? `${why}: log in again` : why, "bad");
  refreshForms();
}

// The next try's time, counted down on the badge, with Try now beside it.
function showNextTry(delay) {
  clearInterval(countdown);
  const due = Date.now() + delay;
  const tell = () => {
    const seconds = Math.max(0, Math.ceil((due - Date.now()) / 1000));
    setConnection("connecting", seconds > 0 ? `reconnecting in ${seconds} s` : "reconnecting…");
  };
  countdown = setInterval(tell, 250);
  tell();
}

function stopCountdown() {
  clearInterval(countdown);
  countdown = null;
  refreshForms();
}

// The host's own account of itself: whether the component is registered and
// COM.idl read. A host that cannot tell (an older one, another origin's page
// that the host does not allow) is taken at its word.
async function readHostProblem(url) {
  const health = new URL("/health", url.replace(/^ws/, "http"));
  try {
    const response = await fetch(health, { mode: "cors", credentials: "omit", cache: "no-store" });
    if (!response.ok) return null;
    const state = await response.json();
    if (state.main_class_registered === false) {
      return { badge: "component missing",
               text: "the host answers, but the certificate component is not installed on this " +
                     "machine: install it (or register it), then restart the host" };
    }
    if (state.com_idl_found === false || state.com_idl_methods === 0) {
      const why = state.com_idl_problem && state.com_idl_problem !== "missing"
        ? ` (its COM.idl: ${state.com_idl_problem})` : "";
      return { badge: "no catalogue",
               text: `the host has no method catalogue${why}: put the component's COM.idl in the ` +
                     "host's working folder, then restart the host" };
    }
  } catch (e) {
    // Not readable from this page: nothing to add.
  }
  return null;
}

function setKey(state) {
  flow.key = state;
  $("key").dataset.state = state;
  $("key").textContent = KEY_STATES[state].badge;
}

function onKeyChange(kind) {
  const none = $("notices").querySelector(".none");
  if (none) none.remove();
  const item = document.createElement("li");
  item.dataset.kind = kind;
  item.textContent = `${new Date().toLocaleTimeString()} key ${kind}`;
  $("notices").prepend(item);
  setKey(KEY_OF_NOTICE[kind]);
  if (flow.key === "absent") {
    forget(null);
    show("login-result", KEY_STATES.absent.notice, "bad");
  }
  if (KEY_STATES[flow.key].notice) say(KEY_STATES[flow.key].notice, flow.key === "absent" ? "bad" : "");
}

// A new connection replaces the page's client; whatever the old one still
// reports is no longer the page's business.
async function connect(url) {
  if (client) client.close();
  const mine = new ZelkappClient({ url });
  client = mine;
  const on = (type, handler) => mine.addEventListener(type, (e) => client === mine && handler(e));
  on("traffic", (e) => log(e.detail.direction, readable(e.detail.direction, e.detail.text)));
  on("keychange", (e) => onKeyChange(e.detail.kind));
  let opened = false;      // open once already: the next open is a reconnection
  let sessionLost = false;  // the host forgot the session since the last open
  on("open", async () => {
    stopCountdown();
    showCatalogue();
    const problem = await readHostProblem(url);
    if (client !== mine) return;
    hostProblem = problem;
    const again = opened;
    opened = true;
    if (problem) {
      setConnection("problem", problem.badge);
      say(problem.text, "bad");
      log("info", problem.text);
      return;
    }
    setConnection("open", "connected");
    if (again) {
      const why = sessionLost ? "the host had restarted, which ended the login" : "the login ended with the connection";
      say(`reconnected to ${url}: ${why}; log in again`, "good");
      $("pin").focus();
    } else {
      say(`connected to ${url}: log in with the user and the PIN`);
    }
    sessionLost = false;
    log("info", `${again ? "reconnected" : "connected"} to ${url}`);
  });
  on("close", (e) => {
    const { code, explanation, reconnecting } = e.detail;
    // A login lives in the component, which a host restart ends: no page
    // can tell, so it is logged in again after every connection.
    forget("the connection to the host was lost");
    setKey("unknown");  // the notices that told it are this connection's, and a new host may see another key
    setConnection(reconnecting ? "connecting" : "closed", reconnecting ? "reconnecting…" : "not connected");
    say(`the connection to the host was lost (${explanation}): ` +
        (reconnecting ? "trying again; log in once it is back" : "connect again"), "bad");
    log("info", `closed with ${code}: ${explanation}`);
  });
  on("reconnecting", (e) => showNextTry(e.detail.delay));
  on("sessionlost", () => {
    sessionLost = true;
    log("info", "the host made a new session");
    if (flow.user === null) return;  // a lost connection has already ended the login
    forget("the host no longer knew this page's session (it restarted, or 20 minutes passed)");
    say("the host no longer knew this page's session: log in again", "bad");
  });
  hostProblem = null;
  stopCountdown();
  setConnection("connecting", "connecting…");
  say(`connecting to ${url}…`);
  try {
    await mine.connect();
  } catch (error) {
    if (client !== mine) return;
    hostProblem = await readHostProblem(url);
    if (client !== mine) return;
    setConnection(hostProblem ? "problem" : "closed", hostProblem ? hostProblem.badge : "not connected");
    say(hostProblem ? hostProblem.text : explain(error, "connecting"), "bad");
    log("info", explain(error, "connecting"));
  }
}

$("connect-form").addEventListener("submit", (event) => {
  event.preventDefault();
  connect($("url").value.trim());
});

$("disconnect").addEventListener("click", () => {
  client.close();
  client = null;  // what the closed client still reports is no longer the page's
  stopCountdown();
  showNoCatalogue();
  forget(null);
  setConnection("closed", "not connected");
  say("disconnected");
});

$("try-now").addEventListener("click", () => {
  if (client && client.reconnectNow()) {
    stopCountdown();
    setConnection("connecting", "reconnecting…");
  }
});

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const user = $("user").value.trim();
  const pin = $("pin").value;
  $("pin").value = "";
  forget(null);
  try {
    if (await client.call("SOF_Login", user, pin)) {
      await loggedIn(user);
      return;
    }
    const text = loginRefused(user, await client.call("SOF_GetPinRetryCount", user));
    show("login-result", text, "bad");
    say(text, "bad");
  } catch (error) {
    show("login-result", explain(error, "logging in"), "bad");
    say(explain(error, "logging in"), "bad");
  }
  refreshForms();
});

const LOCKED = "the key is locked: no PIN tries are left, and it takes no PIN, not even the right " +
  "one; whoever gave you the key can unlock it (the demo's key unlocks when the host restarts)";

// Why a login was refused, from the tries left: none left locks the key, and
// the component knows of no tries without the key or for a user not on it.
function loginRefused(user, tries) {
  if (tries === 1) return "wrong PIN, 1 try left: one more wrong PIN locks the key";
  if (tries > 0) return `wrong PIN, ${tries} tries left`;
  if (tries === 0) return LOCKED;
  if (flow.key === "absent") return "the key was removed";
  return `no key with the user ${user} is plugged in`;
}

// Fetches the user's certificate, which the browser verifies with.
async function loggedIn(user) {
  flow.user = user;
  if (flow.key === "unknown") setKey("present");
  show("login-result", `logged in as ${user}`, "good");
  flow.certificate = await callText("SOF_ExportUserCert", user);
  try {
    $("certificate").textContent = await fingerprint(base64ToBytes(flow.certificate, "the certificate"));
  } catch (error) {
    $("certificate").textContent = explain(error, "reading the certificate");
  }
  refreshForms();
  say(`logged in as ${user}: enter a text to sign`, "good");
  $("text").focus();
}

$("sign-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const text = $("text").value;
  try {
    const signature = await callText("SOF_SignData", flow.user, text);
    $("signature").textContent = signature;
    $("verify-text").value = text;
    $("verify-signature").value = signature;
    show("sign-result", `signed “${text}”`, "good");
    say("signed: verify the signature, or change the text first to see it fail", "good");
    $("verify-text").focus();
  } catch (error) {
    $("signature").textContent = "none yet";
    $("verify-signature").value = "";
    if (error instanceof ZelkappError && error.code === "call_failed") {
      // The component signs only for a login it still holds: the key was
      // pulled out or locked, the host restarted, or the user was logged out.
      const why = flow.key === "absent" ? "the key was removed"
        : "signing failed: the key no longer holds this login";
      forget(why);
      say(`${why}: log in again`, "bad");
      $("pin").focus();
      return;
    }
    show("sign-result", explain(error, "signing"), "bad");
    say(explain(error, "signing"), "bad");
  }
});

function verdict(valid) {
  return valid ? "signature valid" : "signature invalid";
}

$("verify-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const text = $("verify-text").value;
  const signature = $("verify-signature").value.trim();
  const certificate = flow.certificate;
  show("component-verdict", "checking…");
  show("browser-verdict", "checking…");
  const [component, browser] = await Promise.all([
    client.call("SOF_VerifySignedData", certificate, text, signature).then(
      (valid) => ({ valid, text: verdict(valid) }),
      (error) => ({ valid: null, text: explain(error, "verifying") })),
    verifyInBrowser(certificate, text, signature).then(
      ({ valid, reason }) => ({ valid, text: verdict(valid) + (reason ? ` (${reason})` : "") }),
      (error) => ({ valid: null, text: explain(error, "verifying") })),
  ]);
  const tone = (r) => (r.valid === true ? "good" : "bad");
  show("component-verdict", component.text, tone(component));
  show("browser-verdict", browser.text, tone(browser));
  const unchecked = [component, browser].filter((r) => r.valid === null);
  if (unchecked.length) say(unchecked.map((r) => r.text).join("; "), "bad");
  else if (component.valid === browser.valid) say(`both say: ${component.text}`, tone(component));
  else say(`the component and this browser disagree: ${component.text} / ${browser.text}`, "bad");
});

for (const [id, type] of [["insert-key", 1], ["remove-key", 2]]) {
  $(id).addEventListener("click", async () => {
    try {
      if (!(await client.call("Demo_SimulateKey", type))) say("the component could not simulate a key", "bad");
    } catch (error) {
      say(explain(error, "simulating the key"), "bad");
    }
  });
}

// The catalogue, one row per method: its arguments' inputs carry the form
// attribute of the row's form, so Enter in any of them calls the method.
function showCatalogue() {
  const body = $("catalogue").querySelector("tbody");
  body.replaceChildren();
  for (const method of [...client.catalogue.values()].sort((a, b) => a.name.localeCompare(b.name))) {
    body.append(catalogueRow(method));
  }
}

function showNoCatalogue() {
  const none = cell("not connected");
  none.colSpan = 5;
  none.className = "none";
  const row = document.createElement("tr");
  row.append(none);
  $("catalogue").querySelector("tbody").replaceChildren(row);
}

function cell(...children) {
  const td = document.createElement("td");
  td.append(...children);
  return td;
}

function catalogueRow(method) {
  const row = document.createElement("tr");
  row.dataset.method = method.name;
  const form = document.createElement("form");
  form.id = `call-${method.name}`;
  const button = document.createElement("button");
  button.textContent = "Call";
  form.append(button);
  const answer = document.createElement("output");
  const inputs = method.params.map((param, i) => argumentInput(method, param, i, form.id));
  const name = document.createElement("code");
  name.className = "method";
  name.textContent = method.name;
  const argumentsCell = inputs.length ? cell(...inputs.map((x) => x.label)) : cell("none");
  row.append(cell(name), argumentsCell, cell(method.returns), cell(form), cell(answer));
  // The browser's own check (a number out of range) blocks the submit and
  // says why beside the input: an answer of an earlier call would mislead.
  for (const { input } of inputs) {
    input.addEventListener("invalid", () => {
      answer.dataset.tone = "bad";
      answer.textContent = `not called: ${input.validationMessage}`;
    });
  }
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    answer.dataset.tone = "";
    answer.textContent = "…";
    try {
      const args = inputs.map(({ input, read }) => read(input));
      answer.textContent = readableAnswer(await client.call(method.name, ...args));
    } catch (error) {
      answer.textContent = explain(error, method.name);
      answer.dataset.tone = "bad";
    }
  });
  return row;
}

// An answer as text: a text as it is (an empty one said so), a number or a
// boolean as written.
function readableAnswer(result) {
  if (result === "") return "(an empty text)";
  return String(result);
}

function argumentInput(method, param, index, formId) {
  const kind = ARGUMENT_INPUTS[param.type];
  const label = document.createElement("label");
  const input = document.createElement("input");
  input.setAttribute("form", formId);
  input.setAttribute("aria-label", `${method.name} argument ${index + 1} (${param.type})`);
  input.dataset.type = param.type;
  for (const [name, value] of Object.entries(kind ? kind.attributes : { type: "text" })) {
    input.setAttribute(name, value);
  }
  if (!kind) input.disabled = true;  // the client cannot send it; calling says so
  const pin = (PIN_ARGUMENTS[method.name] || []).includes(index);
  if (pin) {
    input.type = "password";
    input.autocomplete = "off";
  }
  const type = document.createElement("span");
  type.className = "type";
  type.textContent = pin ? `${param.type}, PIN` : param.type;
  label.append(type, input);
  return { label, input, read: kind ? kind.read : (x) => x.value };
}

// The host that serves the page is the one to connect to; a page opened from
// a file or another server names it in the field.
const served = location.protocol === "http:" || location.protocol === "https:";
$("url").value = served ? `ws://${location.host}/` : "ws://127.0.0.1:8780/";
setKey("unknown");
if (served) connect($("url").value);
else say("enter the host's address and connect");
