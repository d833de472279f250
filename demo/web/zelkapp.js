// zelkapp.js: the browser client of the host's WebSocket interface, as an ES
// module (types in zelkapp.d.ts beside it).
//
//   import { connect } from "./zelkapp.js";
//   const client = await connect({ url: "ws://127.0.0.1:8780/" });
//   await client.call("SOF_GetVersion");                  // "2.1.0 demo"
//   await client.call("SOF_Login", "DEMO0001", "123456");  // true
//   client.addEventListener("keychange", (e) => console.log(e.detail.kind));
//   await verifySignature(certificate, text, signature);   // true, checked with WebCrypto
//
// client/build.mjs makes the npm package of it (bundled with certificate.js).
//
// Owner: the page that creates a client; one client holds one connection at a
// time. Everything here runs on the page's one event loop, so nothing needs a
// lock.
//
// The module answers every failure with an empty "retVal" and never says why,
// so the client checks what it can before sending: the method must be in the
// catalogue (read with debug_query_all_func on every connect) and each argument
// must fit its declared type. It sends the session cookie it was handed and no
// other: a page's own cookies are none of the host's business.

import { CertificateError, verifyInBrowser } from "./certificate.js";

/** The client's version, as its package names it. */
export const VERSION = "0.1.0";

const DEFAULT_URL = "ws://127.0.0.1:8780/";
const DEFAULT_TIMEOUT_MS = 10000;
const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 10000;
const NOTICE_ID = "onUsbkeyChange";
const CATALOGUE_QUERY = "debug_query_all_func";
const SESSION_COOKIE = "websocketsession";
const SESSION_KEY_PREFIX = "zelkapp.websocketsession ";
const SOCKET_OPEN = 1;
// How long a port of options.ports has to answer /health: the host answers in
// milliseconds, and a port that says nothing for this long is passed over.
const DEFAULT_PROBE_TIMEOUT_MS = 1000;
const MOST_PORTS = 1000;  // the host's own limit of --ports
// What status() says of the host before its /health has been read, or when
// this page could not read it.
const NO_HOST_STATE = Object.freeze({
  hostVersion: null, componentRegistered: null, methods: null, comIdlProblem: null,
});

// The declared types: what a page passes for each and how the module's text
// result reads back. The module sends integers as JSON numbers and booleans as
// JSON booleans; a LONG or SHORT result comes back in decimal and a
// VARIANT_BOOL one as "true" or "false", so an empty one means the call failed.
const TYPES = {
  BSTR: {
    // The module refuses U+0000 in a text: a component may read the text only
    // up to it, and sign another text than the page's.
    fits: (v) => typeof v === "string" && !v.includes("\u0000"),
    wants: "a string without U+0000",
    read: (text) => text,
  },
  LONG: {
    fits: (v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647,
    wants: "a 32-bit integer (-2147483648 to 2147483647)",
    read: readInteger,
  },
  SHORT: {
    fits: (v) => Number.isInteger(v) && v >= -32768 && v <= 32767,
    wants: "a 16-bit integer (-32768 to 32767)",
    read: readInteger,
  },
  VARIANT_BOOL: {
    fits: (v) => typeof v === "boolean",
    wants: "a boolean",
    read: (text) => (text === "true" ? true : text === "false" ? false : undefined),
  },
};

function readInteger(text) {
  return /^-?[0-9]+$/.test(text) ? Number(text) : undefined;
}

// What each close code means here; the host itself sends 1001, 1002, 1003
// and 1009, and a connection cut without a closing handshake shows as 1006.
const CLOSE_CODES = new Map([
  [1000, "closed normally"],
  [1001, "host going away: the host is shutting down"],
  [1002, "protocol error"],
  [1003, "unsupported data: the host takes text messages only"],
  [1005, "closed without a status code"],
  [1006, "connection lost: closed without a closing handshake (the host stopped or cut the " +
          "connection, e.g. after 300 s without a message from the page)"],
  [1007, "invalid data: a message was not valid UTF-8"],
  [1008, "policy violation"],
  [1009, "message too large: a message was over the host's --max-message limit"],
  [1011, "the host met an unexpected condition"],
  [1015, "the TLS handshake failed"],
]);

const KEY_KINDS = new Set(["insert", "remove"]);

// Browsers ask the user before a page of a public site may reach this machine
// (local network access). The permission's names, newest first:
// loopback-network covers 127.0.0.0/8, ::1 and localhost, where the host
// listens, and local-network the addresses of the local network;
// local-network-access is the first name, which older releases know alone
// (Chromium 156 knows all three, and keeps each one's state apart).
const LOOPBACK_PERMISSIONS = ["loopback-network", "local-network-access"];
const LOCAL_NETWORK_PERMISSIONS = ["local-network", "local-network-access"];
const PERMISSION_STATES = new Set(["granted", "denied", "prompt"]);
// A browser that never settles the query must not hold up the connection.
const PERMISSION_QUERY_MS = 2000;

function isLoopbackName(hostname) {
  const name = hostname.toLowerCase().replace(/\.$/, "");
  return name === "localhost" || name.endsWith(".localhost") || name === "[::1]" ||
    /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
}

// Whether the browser asks before this page may reach the host: a page that
// is itself on this machine is never asked. Outside a browser there is no page.
function pageIsGated() {
  try {
    const hostname = globalThis.location?.hostname;
    return typeof hostname === "string" && hostname !== "" && !isLoopbackName(hostname);
  } catch (e) {
    return false;
  }
}

/**
 * The browser's local network permission for connections to url:
 * "granted", "denied", "prompt", or "unknown" where the browser has no
 * Permissions API or knows none of its names (an unknown name rejects with a
 * TypeError). Never rejects.
 */
async function localNetworkPermission(url, permissions) {
  if (!permissions || typeof permissions.query !== "function") return "unknown";
  let names = LOOPBACK_PERMISSIONS;
  try {
    if (!isLoopbackName(new URL(url).hostname)) names = LOCAL_NETWORK_PERMISSIONS;
  } catch (e) {
    // Not a URL: the connection itself will say so.
  }
  for (const name of names) {
    let timer;
    try {
      const status = await Promise.race([
        permissions.query({ name }),
        new Promise((resolve) => { timer = setTimeout(resolve, PERMISSION_QUERY_MS, null); }),
      ]);
      if (status && PERMISSION_STATES.has(status.state)) return status.state;
    } catch (e) {
      // A name this browser does not know: try the next.
    } finally {
      clearTimeout(timer);
    }
  }
  return "unknown";
}

// The errors of an address the browser's WebSocket refused to take, which no
// permission explains.
const notAnAddress = new WeakSet();

function blockedByBrowser(url, permission) {
  const why = permission === "denied"
    ? "the browser's local network access permission is denied for this site"
    : "the browser has not been allowed to let this site reach this machine (local network " +
      "access; the prompt was dismissed or not answered, unless no host is running there)";
  return new ZelkappError(
    "blocked_by_browser",
    `the browser kept this page from the host at ${url}: ${why}. The user can allow local ` +
      "network access for this site in the browser's site settings and reload the page; an " +
      "administrator can allow the site with the LoopbackNetworkAllowedForUrls or " +
      "LocalNetworkAccessAllowedForUrls policy; a page in a frame of another site also needs " +
      'allow="loopback-network; local-network-access" on its <iframe>.',
    { permission });
}

/** Explains a WebSocket close code in a few words. */
export function explainCloseCode(code) {
  const known = CLOSE_CODES.get(code);
  if (known !== undefined) return known;
  if (code >= 4000 && code <= 4999) return "closed by the application with code " + code;
  return "closed with code " + code;
}

export class ZelkappError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = "ZelkappError";
    this.code = code;
    if (details.method !== undefined) this.method = details.method;
    if (details.permission !== undefined) this.permission = details.permission;
    if (details.hostAnswers !== undefined) this.hostAnswers = details.hostAnswers;
    if (details.closeCode !== undefined) {
      this.closeCode = details.closeCode;
      this.closeReason = details.closeReason || "";
    }
  }
}

// CustomEvent is a global of browsers and of Node 19 and later; older Nodes
// get the same shape.
const DetailEvent =
  typeof CustomEvent === "function"
    ? CustomEvent
    : class DetailEvent extends Event {
        constructor(type, init = {}) {
          super(type, init);
          this.detail = init.detail === undefined ? null : init.detail;
        }
      };

// Where the session id is kept when the page gives no storage: the tab's
// sessionStorage when the browser lets the page use it, else memory.
function defaultStorage() {
  try {
    const storage = globalThis.sessionStorage;
    if (storage) {
      const probe = SESSION_KEY_PREFIX + "probe";
      storage.setItem(probe, "1");
      storage.removeItem(probe);
      return storage;
    }
  } catch (e) {
    // Storage switched off for this page (a sandboxed frame, private mode).
  }
  return memoryStorage();
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: (key) => void items.delete(key),
  };
}

function describeValue(v, integerWanted) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "an array";
  if (typeof v === "number") {
    if (!Number.isFinite(v)) return "a number that is not finite";
    if (!Number.isInteger(v)) return "a number with a fraction";
    return integerWanted ? "a number outside that range" : "a number";
  }
  if (typeof v === "object") return "an object";
  if (typeof v === "string" && v.includes("\u0000")) return "a string holding U+0000";
  return (typeof v === "undefined" ? "" : /^[aeiou]/.test(typeof v) ? "an " : "a ") + typeof v;
}

// The arguments as the module reads them, or a bad_arguments error. Argument
// values are never named in the message: they may be PINs.
function encodeArguments(entry, args) {
  const types = entry.params.map((p) => p.type);
  if (!Array.isArray(args) || args.length !== types.length) {
    const count = Array.isArray(args) ? args.length : "no array of";
    throw new ZelkappError(
      "bad_arguments",
      `${entry.name} takes ${types.length} argument${types.length === 1 ? "" : "s"}` +
        ` (${types.join(", ") || "none"}), not ${count}`,
      { method: entry.name });
  }
  args.forEach((value, i) => {
    const type = TYPES[types[i]];
    if (type === undefined) {
      throw new ZelkappError(
        "bad_arguments", `${entry.name}: argument ${i + 1} has the type ${types[i]}, ` +
          "which this client cannot send", { method: entry.name });
    }
    if (!type.fits(value)) {
      throw new ZelkappError(
        "bad_arguments",
        `${entry.name}: argument ${i + 1} (${types[i]}) must be ${type.wants}, ` +
          `not ${describeValue(value, type.read === readInteger)}`, { method: entry.name });
    }
  });
  return args.slice();
}

function decodeResult(entry, text, hostState, emptyIsFailure) {
  const type = TYPES[entry.returns];
  const value = type === undefined ? undefined : type.read(text);
  // Without the component every call answers empty, so an empty text is no
  // result either.
  if (hostState.componentRegistered === false && text === "") {
    throw new ZelkappError(
      "call_failed",
      `${entry.name} failed: the certificate component is not installed (the host found its ` +
        "class not registered on this machine when this page connected)", { method: entry.name });
  }
  // A failed call answers an empty text, which a text method may also answer
  // when it succeeds: only the page knows which of its methods never do.
  if (emptyIsFailure && text === "") {
    throw new ZelkappError(
      "call_failed",
      `${entry.name} failed: the host answered with an empty result, which this call counts ` +
        "as a failure (emptyIsFailure; the host does not say why a call fails)",
      { method: entry.name });
  }
  if (value !== undefined) return value;
  throw new ZelkappError(
    "call_failed",
    `${entry.name} failed: the host answered with an empty result, which a successful ` +
      `${entry.returns} result never is (the host does not say why a call fails)`,
    { method: entry.name });
}

// debug_query_all_func answers a JSON array of {clsid, func_name, in_type,
// out_type}; COM.idl's argument names are not in it, so arguments are named by
// their position.
function readCatalogue(text) {
  let list;
  try {
    list = JSON.parse(text);
  } catch (e) {
    list = null;
  }
  if (!Array.isArray(list)) {
    throw new ZelkappError("call_failed", "the host's catalogue answer could not be read");
  }
  const catalogue = new Map();
  for (const item of list) {
    if (!item || typeof item.func_name !== "string") continue;
    const inTypes = Array.isArray(item.in_type) ? item.in_type : [];
    catalogue.set(item.func_name, {
      name: item.func_name,
      returns: String(item.out_type),
      params: inTypes.map((type, i) => ({ name: "arg" + (i + 1), type: String(type) })),
      clsid: String(item.clsid),
    });
  }
  return catalogue;
}

// Requests as the traffic event shows them: arguments and cookie masked, as
// arguments may be PINs and the cookie names the session.
function maskedRequest(request) {
  const shown = Object.assign({}, request, { param: request.param.map(() => "***") });
  if (shown.cookie !== undefined) shown.cookie = "***";
  return JSON.stringify(shown);
}

// A message from the host as the traffic event shows it: a reply's session
// id masked as the request's cookie is, the rest as received.
function maskedReceived(text, reply) {
  const cookie = reply === null ? undefined : reply["set-cookie"];
  if (typeof cookie !== "string") return text;
  // The module writes the member last; its value as JSON.stringify writes it.
  const literal = JSON.stringify(cookie);
  const at = text.lastIndexOf(literal);
  if (at >= 0) return text.slice(0, at) + '"***"' + text.slice(at + literal.length);
  return JSON.stringify(Object.assign({}, reply, { "set-cookie": "***" }));
}

export class ZelkappClient extends EventTarget {
  #url;
  #timeout;
  #reconnect;
  #storage;
  #storageKey;
  #Socket;
  #permissions;
  #permission = "unknown";  // the local network permission, as last asked
  #firstRetry;
  #lastRetry;
  #retryDelay;
  #retryTimer = null;
  #socket = null;
  #ready = false;        // open and the catalogue read
  #closedReady = null;   // the open socket close() is closing, whose close is still reported
  #wanted = false;       // connect() called and close() not since
  #connecting = null;    // the open in progress
  #pending = new Map();  // call id -> {method, session, resolve, reject, timer}, in the order sent
  #nextId = 1;
  #catalogue = new Map();
  #lastClose = null;
  #ports = null;         // [first, last] of options.ports, or null: the url's port alone
  #probeTimeout;
  #fetch;
  #portsTried = [];      // the ports the last search asked, in order
  #hostState = NO_HOST_STATE;  // what the host's /health said at the last connect
  #wakeRetry = null;      // ends the wait of a retrying connect() early (close())
  #untilUp = null;        // the promise a retrying connect() returned

  constructor(options = {}) {
    super();
    this.#url = options.url || DEFAULT_URL;
    this.#timeout = positive(options.timeout, DEFAULT_TIMEOUT_MS, "timeout");
    this.#reconnect = options.reconnect !== false;
    this.#storage = options.storage || defaultStorage();
    this.#storageKey = SESSION_KEY_PREFIX + this.#url;
    this.#Socket = options.WebSocket || globalThis.WebSocket;
    if (typeof this.#Socket !== "function") {
      throw new TypeError("no WebSocket in this environment: pass options.WebSocket");
    }
    this.#permissions =
      options.permissions !== undefined ? options.permissions : globalThis.navigator?.permissions;
    this.#firstRetry = positive(options.reconnectDelay, FIRST_RETRY_MS, "reconnectDelay");
    this.#lastRetry = Math.max(
      this.#firstRetry, positive(options.reconnectDelayMax, LAST_RETRY_MS, "reconnectDelayMax"));
    this.#retryDelay = this.#firstRetry;
    this.#ports = portRange(options.ports);
    if (this.#ports && urlPort(this.#url) === null) {
      throw new TypeError(`${this.#url} is no WebSocket address to try the ports of options.ports at`);
    }
    this.#probeTimeout = positive(options.probeTimeout, DEFAULT_PROBE_TIMEOUT_MS, "probeTimeout");
    this.#fetch = options.fetch !== undefined ? options.fetch : globalThis.fetch?.bind(globalThis);
    if (this.#ports && typeof this.#fetch !== "function") {
      throw new TypeError("no fetch in this environment to find the host's port: pass options.fetch");
    }
  }

  get url() {
    return this.#url;
  }

  get connected() {
    return this.#ready;
  }

  /** Method name -> {name, returns, params: [{name, type}], clsid}, read at connect. */
  get catalogue() {
    return this.#catalogue;
  }

  /** The session id the host handed this client, or null. */
  get sessionId() {
    return this.#readSession();
  }

  /**
   * Where the client is: its url, whether it is connected, the port of its
   * url (with options.ports, the one whose host answered this page), the
   * ports the last search asked, in order (empty without options.ports), and
   * what the browser said of this page's access to the local machine.
   */
  status() {
    return {
      url: this.#url,
      connected: this.#ready,
      port: urlPort(this.#url),
      portsTried: this.#portsTried.slice(),
      permission: this.#permission,
      version: VERSION,
      ...this.#hostState,
    };
  }

  connect(options = {}) {
    this.#wanted = true;
    if (this.#ready) return Promise.resolve();
    if (this.#untilUp) return this.#untilUp;
    clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    if (options?.retry !== true) {
      if (!this.#connecting) this.#connecting = this.#open();
      return this.#connecting;
    }
    this.#untilUp = this.#openUntilUp().finally(() => {
      this.#untilUp = null;
    });
    return this.#untilUp;
  }

  // A page loaded before the host started waits for it: each failed open is
  // tried again after the reconnection's delay, until one succeeds or close().
  async #openUntilUp() {
    for (;;) {
      try {
        if (!this.#connecting) this.#connecting = this.#open();
        await this.#connecting;
        return;
      } catch (e) {
        if (!this.#wanted || notAnAddress.has(e)) throw e;
        await this.#waitToRetry(e);
        if (!this.#wanted) throw closedByPage();
      }
    }
  }

  #waitToRetry(error) {
    const delay = this.#retryDelay;
    this.#retryDelay = Math.min(delay * 2, this.#lastRetry);
    return new Promise((resolve) => {
      this.#wakeRetry = resolve;
      this.#retryTimer = setTimeout(resolve, delay);
      this.dispatchEvent(new DetailEvent("reconnecting", { detail: { delay, error } }));
    }).finally(() => {
      clearTimeout(this.#retryTimer);
      this.#retryTimer = null;
      this.#wakeRetry = null;
    });
  }

  /**
   * While reconnecting, tries at once instead of at the next try's time (a
   * user who knows the host is back need not wait). False when no try is due.
   */
  reconnectNow() {
    if (!this.#wanted || this.#ready || this.#connecting || this.#retryTimer === null) return false;
    clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    this.#connecting = this.#open();
    this.#connecting.catch(() => {
      if (this.#wanted && !this.#ready && this.#retryTimer === null) this.#scheduleReconnect();
    });
    return true;
  }

  close() {
    this.#wanted = false;
    clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    if (this.#wakeRetry) this.#wakeRetry();
    const socket = this.#socket;
    if (!socket) return;
    if (this.#ready) this.#closedReady = socket;
    this.#ready = false;
    this.#failPending((method) => closedByPage(method));
    try {
      socket.close(1000);
    } catch (e) {
      // Already closing.
    }
  }

  call(method, ...args) {
    return this.callWithOptions(method, args);
  }

  async callWithOptions(method, args = [], options = {}) {
    const timeout = positive(options.timeout, this.#timeout, "timeout");
    if (!this.#ready) throw this.#notConnected(method);
    const entry = this.#catalogue.get(method);
    if (entry === undefined) {
      throw new ZelkappError(
        "unknown_method", `${method} is not in the host's catalogue (COM.idl)`, { method });
    }
    const param = encodeArguments(entry, args);
    const emptyIsFailure = options.emptyIsFailure === true;
    return decodeResult(entry, await this.#request(method, param, timeout), this.#hostState,
                        emptyIsFailure);
  }

  async #open() {
    try {
      this.#permission = await localNetworkPermission(this.#url, this.#permissions);
      if (!this.#wanted) throw closedByPage();
      this.#hostState = NO_HOST_STATE;
      const opened = this.#ports ? this.#findHost() : this.#openSocket();
      const socket = await opened.catch((e) => this.#failedOpen(e));
      // With ports, the search has read the host's /health already.
      const state = this.#hostState !== NO_HOST_STATE ? Promise.resolve(this.#hostState)
        : this.#readHostState(this.#url);
      // The user allowed it at the prompt, or a policy did.
      if (this.#permission === "prompt") {
        this.#permission = await localNetworkPermission(this.#url, this.#permissions);
      }
      let list;
      try {
        list = await this.#request(CATALOGUE_QUERY, [], this.#timeout);
        this.#catalogue = readCatalogue(list);
        this.#hostState = await state;
      } catch (e) {
        this.#drop(socket);
        throw e;
      }
      if (this.#socket !== socket || !this.#wanted) {
        throw closedByPage();
      }
      this.#ready = true;
      this.#retryDelay = this.#firstRetry;
      this.dispatchEvent(new DetailEvent("open", { detail: { url: this.#url } }));
    } finally {
      this.#connecting = null;
    }
  }

  // Resolves with the socket once open; a socket that closes before it opens
  // means the host is not there or refused the page.
  #openSocket() {
    return new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new this.#Socket(this.#url);
      } catch (e) {
        const error = new ZelkappError("unreachable", `${this.#url} is not a WebSocket address (${e.message})`);
        notAnAddress.add(error);
        reject(error);
        return;
      }
      this.#socket = socket;
      let opened = false;
      const timer = setTimeout(() => {
        reject(this.#unreachable(`no answer within ${this.#timeout} ms`));
        this.#drop(socket);
      }, this.#timeout);
      socket.onopen = () => {
        opened = true;
        clearTimeout(timer);
        resolve(socket);
      };
      socket.onerror = () => {};  // the close event follows and says more
      socket.onclose = (event) => {
        clearTimeout(timer);
        if (opened) {
          this.#closed(socket, event);
          return;
        }
        if (this.#socket === socket) this.#socket = null;
        reject(this.#wanted ? this.#unreachable("the connection failed") : closedByPage());
      };
      socket.onmessage = (event) => {
        if (this.#socket === socket) this.#receive(event.data);
      };
    });
  }

  // On a machine shared by several users each user's host listens on a port of
  // its own within the range, and only its own user's requests are answered.
  // So the client asks each port's /health in order, as the page (the browser
  // sends the page's origin, and the host names allowed origins only), and
  // opens the WebSocket on the first port that answers it. A port whose
  // request fails (nothing listening, another user's host closing the
  // connection unanswered, a host that does not allow this page, an answer too
  // slow) is passed over, and so is one whose WebSocket is then refused.
  async #findHost() {
    const [first, last] = this.#ports;
    const tried = [];
    this.#portsTried = tried;
    for (let port = first; port <= last; port++) {
      if (!this.#wanted) throw closedByPage();
      tried.push(port);
      const health = await this.#readHealth(healthUrl(this.#url, port));
      if (health === null) continue;
      this.#hostState = hostStateOf(health);
      this.#useUrl(withPort(this.#url, port));
      try {
        return await this.#openSocket();
      } catch (e) {
        this.#hostState = NO_HOST_STATE;  // not the host this page connects to
        if (e.code !== "unreachable" || !this.#wanted) throw e;
      }
    }
    const at = new URL(this.#url).hostname;
    throw new ZelkappError(
      "unreachable",
      `no host at ${at} answered this page on the ports tried (${tried.join(", ")}): is this ` +
        "user's host running, and is this origin allowed with --allow-origin? (a port whose " +
        "/health did not answer this page within " + this.#probeTimeout + " ms, or whose " +
        "WebSocket was refused, was passed over)");
  }

  // The host's /health document at that address as this page may read it,
  // or null.
  async #readHealth(url) {
    if (typeof this.#fetch !== "function") return null;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.#probeTimeout);
    try {
      const response = await this.#fetch(url, {
        method: "GET", mode: "cors", credentials: "omit", cache: "no-store",
        signal: controller.signal,
      });
      if (!response.ok) return null;
      const health = await response.json();
      const isHost = health !== null && typeof health === "object" && typeof health.version === "string";
      return isHost ? health : null;
    } catch (e) {
      return null;  // refused, unanswered, not readable by this page, or not JSON
    } finally {
      clearTimeout(timer);
    }
  }

  async #readHostState(url) {
    const health = await this.#readHealth(healthUrl(url, urlPort(url)));
    return health === null ? NO_HOST_STATE : hostStateOf(health);
  }

  // Whether anything answers HTTP at the address, readable or not: a request
  // of mode "no-cors" resolves with an opaque answer where the host answers
  // but does not name this page's origin, and fails where nothing answers.
  async #answersAtAll(url) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.#probeTimeout);
    try {
      await this.#fetch(url, {
        method: "GET", mode: "no-cors", credentials: "omit", cache: "no-store",
        signal: controller.signal,
      });
      return true;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  // A browser does not say why a WebSocket failed; the host's /health tells
  // the cases apart: it reads (the host is there and the WebSocket failed for
  // another reason), it answers but this page may not read it (the origin is
  // refused), or nothing answers.
  async #whyUnreachable(error) {
    if (typeof this.#fetch !== "function") return error;
    const health = healthUrl(this.#url, urlPort(this.#url));
    if ((await this.#readHealth(health)) !== null) return error;
    if (!this.#wanted) return closedByPage();
    if (await this.#answersAtAll(health)) {
      return new ZelkappError(
        "unreachable",
        `cannot reach the host at ${this.#url}: the host answers but refuses this page's origin ` +
          `(add it with --allow-origin${pageOrigin()})`, { hostAnswers: true });
    }
    return new ZelkappError(
      "unreachable",
      `cannot reach the host at ${this.#url}: no host answers at ${health} (is the host running?)`,
      { hostAnswers: false });
  }

  #useUrl(url) {
    this.#url = url;
    this.#storageKey = SESSION_KEY_PREFIX + url;
  }

  // A connection that failed where the browser gates this page and has not
  // been allowed is the browser's refusal, not a missing host: tell the page.
  async #failedOpen(error) {
    if (error.code !== "unreachable" || notAnAddress.has(error) || !this.#wanted) throw error;
    // The search of ports says what it found itself.
    const why = () => (this.#ports ? error : this.#whyUnreachable(error));
    if (!pageIsGated() || this.#permission === "unknown" || this.#permission === "granted") {
      throw await why();
    }
    // A prompt the user answered has changed the state since it was asked.
    this.#permission = await localNetworkPermission(this.#url, this.#permissions);
    if (this.#permission === "unknown" || this.#permission === "granted") throw await why();
    throw blockedByBrowser(this.#url, this.#permission);
  }

  #unreachable(what) {
    return new ZelkappError(
      "unreachable",
      `cannot reach the host at ${this.#url}, or it refused this page's origin (${what}; a ` +
        "browser does not tell the two apart): is the host running, and is this origin " +
        "allowed with --allow-origin?");
  }

  #notConnected(method) {
    const last = this.#lastClose;
    const why = this.#connecting ? "still connecting"
      : this.#retryTimer !== null ? "reconnecting" : "call connect() first";
    return new ZelkappError(
      "closed", `not connected to the host at ${this.#url} (${why})`,
      last ? { method, closeCode: last.code, closeReason: last.reason } : { method });
  }

  #drop(socket) {
    if (this.#socket === socket) this.#socket = null;
    try {
      socket.close(1000);
    } catch (e) {
      // Not yet open in some implementations; it ends all the same.
    }
  }

  #closed(socket, event) {
    const ours = this.#socket === socket;
    const closedByPage = this.#closedReady === socket;
    if (closedByPage) this.#closedReady = null;
    const wasReady = closedByPage || (ours && this.#ready);
    const code = event.code;
    const reason = event.reason || "";
    const explanation = explainCloseCode(code);
    // A connection that close() ended may already have a successor, whose
    // calls are not this one's to fail.
    if (ours) {
      this.#socket = null;
      this.#ready = false;
      this.#lastClose = { code, reason };
      this.#failPending((method) => new ZelkappError(
        "closed", `the connection closed (${code}: ${explanation})`,
        { method, closeCode: code, closeReason: reason }));
    }
    if (!wasReady) return;  // a failed open reports through its own promise
    const reconnecting = this.#reconnect && this.#wanted && ours;
    this.dispatchEvent(
      new DetailEvent("close", { detail: { code, reason, explanation, reconnecting } }));
    // A listener may have closed the client, or connected it again.
    if (reconnecting && this.#wanted && !this.#socket && !this.#connecting) this.#scheduleReconnect();
  }

  // Tries again after a delay that doubles up to its limit; listeners stay.
  #scheduleReconnect() {
    const delay = this.#retryDelay;
    this.#retryDelay = Math.min(delay * 2, this.#lastRetry);
    this.dispatchEvent(new DetailEvent("reconnecting", { detail: { delay } }));
    this.#retryTimer = setTimeout(() => {
      this.#retryTimer = null;
      if (!this.#wanted || this.#ready || this.#connecting) return;
      this.#connecting = this.#open();
      this.#connecting.catch(() => {
        if (this.#wanted && !this.#ready && this.#retryTimer === null) this.#scheduleReconnect();
      });
    }, delay);
  }

  #request(method, param, timeout) {
    return new Promise((resolve, reject) => {
      const socket = this.#socket;
      if (!socket || socket.readyState !== SOCKET_OPEN) {
        reject(this.#notConnected(method));
        return;
      }
      const id = String(this.#nextId++);
      const session = this.#readSession();
      const request = { call_cmd_id: id, zelk_func_name: method, param };
      if (session !== null) request.cookie = SESSION_COOKIE + "=" + session;
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new ZelkappError(
          "timeout", `${method}: no reply within ${timeout} ms (the call may still be running; ` +
            "later calls on this connection are answered after it)", { method }));
      }, timeout);
      this.#pending.set(id, { method, session, resolve, reject, timer });
      this.#traffic("out", maskedRequest(request));
      try {
        socket.send(JSON.stringify(request));
      } catch (e) {
        this.#pending.delete(id);
        clearTimeout(timer);
        reject(this.#notConnected(method));
      }
    });
  }

  #receive(data) {
    if (typeof data !== "string") return;  // the host sends text only
    let reply = null;
    try {
      reply = JSON.parse(data);
    } catch (e) {
      reply = null;
    }
    if (reply === null || typeof reply !== "object") reply = null;
    this.#traffic("in", maskedReceived(data, reply));
    if (reply && reply.call_cmd_id === NOTICE_ID) {
      const kind = KEY_KINDS.has(reply.retVal) ? reply.retVal : "unknown";
      this.dispatchEvent(new DetailEvent("keychange", { detail: { kind } }));
      return;
    }
    // Replies come in the order of the requests, so text without an id (the
    // module answers text it cannot read with an empty message) answers the
    // oldest call; a reply to a call that timed out finds nothing.
    let id = reply && typeof reply.call_cmd_id === "string" ? reply.call_cmd_id : null;
    if (id === null) id = this.#pending.keys().next().value;
    const entry = id === undefined ? undefined : this.#pending.get(id);
    if (entry === undefined) return;
    this.#pending.delete(id);
    clearTimeout(entry.timer);
    if (reply) this.#takeSession(reply, entry.session);
    if (reply && typeof reply.retVal === "string") {
      entry.resolve(reply.retVal);
    } else {
      entry.reject(new ZelkappError(
        "call_failed", `${entry.method} failed: the host's answer was not a reply`,
        { method: entry.method }));
    }
  }

  // A reply hands out a session when the request named none the host knows:
  // one that named ours means the host lost it (a restart, or 20 minutes idle).
  #takeSession(reply, sent) {
    const setCookie = reply["set-cookie"];
    if (typeof setCookie !== "string") return;
    const match = /^websocketsession=([^;\s]+)$/.exec(setCookie);
    if (!match) return;
    const current = this.#readSession();
    this.#writeSession(match[1]);
    if (sent !== null && sent === current) {
      this.dispatchEvent(new DetailEvent("sessionlost", { detail: { url: this.#url } }));
    }
  }

  #readSession() {
    try {
      return this.#storage.getItem(this.#storageKey);
    } catch (e) {
      return null;
    }
  }

  #writeSession(id) {
    try {
      this.#storage.setItem(this.#storageKey, id);
    } catch (e) {
      // A full or refused storage: keep the session in memory from now on.
      this.#storage = memoryStorage();
      this.#storage.setItem(this.#storageKey, id);
    }
  }

  // Rejects every call waiting for a reply with the error made for it.
  #failPending(makeError) {
    const entries = [...this.#pending.values()];
    this.#pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(makeError(entry.method));
    }
  }

  // Every message as the demo's log shows it.
  #traffic(direction, text) {
    this.dispatchEvent(new DetailEvent("traffic", { detail: { direction, text } }));
  }
}

/**
 * Checks in the browser, with WebCrypto, a signature the component made:
 * certificateBase64 is its X.509 certificate as base64 DER, signatureBase64
 * base64 of r and s (64 bytes, ECDSA P-256 over SHA-256) over the UTF-8 bytes
 * of data. Resolves true or false (false for a signature of another size);
 * rejects with a ZelkappError "cannot_verify" when the certificate or the
 * signature cannot be read, the certificate's key is not a P-256 key that
 * WebCrypto takes, or the page has no WebCrypto (it needs a secure context).
 */
export async function verifySignature(certificateBase64, data, signatureBase64,
                                      subtle = globalThis.crypto?.subtle) {
  try {
    return (await verifyInBrowser(certificateBase64, String(data), signatureBase64, subtle)).valid;
  } catch (e) {
    // WebCrypto itself refuses a key whose point is not on the curve.
    const why = e instanceof CertificateError ? e.message : `WebCrypto refused the key (${e.message})`;
    throw new ZelkappError("cannot_verify", `the signature cannot be verified: ${why}`);
  }
}

/** Makes a client and connects it; resolves with the connected client. */
export async function connect(options = {}) {
  const client = new ZelkappClient(options);
  await client.connect();
  return client;
}

// options.ports as [first, last], or null when not given.
function portRange(ports) {
  if (ports === undefined || ports === null) return null;
  const valid = Array.isArray(ports) && ports.length === 2 &&
    ports.every((p) => Number.isInteger(p) && p >= 1 && p <= 65535) &&
    ports[0] <= ports[1] && ports[1] - ports[0] < MOST_PORTS;
  if (!valid) {
    throw new TypeError(
      `ports must be [first, last]: ports from 1 to 65535, first <= last, at most ${MOST_PORTS}`);
  }
  return [ports[0], ports[1]];
}

// The port a ws:// or wss:// url names, or its scheme's default.
function urlPort(url) {
  try {
    const u = new URL(url);
    return u.port ? Number(u.port) : u.protocol === "wss:" ? 443 : 80;
  } catch (e) {
    return null;
  }
}

function withPort(url, port) {
  const u = new URL(url);
  u.port = String(port);
  return u.href;
}

// The /health of the host that url names, on port, over HTTP for ws:// and
// HTTPS for wss://.
function healthUrl(url, port) {
  const u = new URL(url);
  u.protocol = u.protocol === "wss:" ? "https:" : "http:";
  u.port = String(port);
  u.pathname = "/health";
  u.search = "";
  u.hash = "";
  return u.href;
}

// status()'s fields of the host, from its /health document.
function hostStateOf(health) {
  const methods = health.com_idl_methods;
  return {
    hostVersion: health.version,
    componentRegistered:
      typeof health.main_class_registered === "boolean" ? health.main_class_registered : null,
    methods: Number.isInteger(methods) && methods >= 0 ? methods : null,
    comIdlProblem: typeof health.com_idl_problem === "string" ? health.com_idl_problem : null,
  };
}

// The page's origin as --allow-origin takes it, after ": ", or nothing outside a page.
function pageOrigin() {
  try {
    const origin = globalThis.location?.origin;
    return typeof origin === "string" && origin !== "" && origin !== "null" ? ": " + origin : "";
  } catch (e) {
    return "";
  }
}

function closedByPage(method) {
  return new ZelkappError("closed", "the page closed the connection", { method, closeCode: 1000 });
}

function positive(value, fallback, name) {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !(value > 0) || !Number.isFinite(value)) {
    throw new TypeError(`${name} must be a positive number of milliseconds`);
  }
  return value;
}
