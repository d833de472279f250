// The host's state for the page, against stand-ins for the WebSocket
// (fake_socket.mjs) and for /health (a fetch of the test's, which answers as
// a browser does: a request of mode "cors" fails where the host does not name
// the page's origin, one of mode "no-cors" then resolves with an opaque
// answer): what connect() says when it fails, what status() says when it
// succeeds, the component missing, and connect({ retry: true }).
import { afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { ZelkappClient } from "../web/zelkapp.js";
import { fakeHost, reply } from "./fake_socket.mjs";
import { collectEvents, memoryStorage, rejection } from "./hosted.mjs";

const clients = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

const URL_ = "ws://127.0.0.1:8780/";
const HEALTH_URL = "http://127.0.0.1:8780/health";

const health = (extra = {}) => Object.assign({
  version: "0.3.0", module_loaded: true, com_idl_found: true, com_idl_methods: 6, com_idl_problem: "",
  main_class_registered: true,
}, extra);

// What /health does: "down" nothing answers, "foreign" the host answers but
// not this page's origin, or a document it answers this page with.
function fakeFetch(answer) {
  const asked = [];
  const fetch = (url, init) => {
    asked.push([url, init.mode]);
    const kind = typeof answer === "function" ? answer() : answer;
    if (kind === "down") return Promise.reject(new TypeError("Failed to fetch"));
    if (kind === "foreign") {
      if (init.mode === "no-cors") return Promise.resolve({ ok: false, status: 0, type: "opaque" });
      return Promise.reject(new TypeError("Failed to fetch"));
    }
    return Promise.resolve({ ok: true, status: 200, json: () => Promise.resolve(kind) });
  };
  return { fetch, asked };
}

function client(host, probe, options = {}) {
  const c = new ZelkappClient(Object.assign({
    url: URL_, WebSocket: host.Socket, fetch: probe.fetch, storage: memoryStorage(), reconnect: false,
    probeTimeout: 200,
  }, options));
  clients.push(c);
  return c;
}

const NO_STATE = { hostVersion: null, componentRegistered: null, methods: null, comIdlProblem: null };
const stateOf = (c) => {
  const { hostVersion, componentRegistered, methods, comIdlProblem } = c.status();
  return { hostVersion, componentRegistered, methods, comIdlProblem };
};

describe("a connection that fails says why", () => {
  const rows = [
    { name: "no host", health: "down", hostAnswers: false,
      says: [`cannot reach the host at ${URL_}: no host answers at ${HEALTH_URL} \\(is the host running\\?\\)$`],
      asked: [[HEALTH_URL, "cors"], [HEALTH_URL, "no-cors"]] },
    { name: "the origin refused", health: "foreign", hostAnswers: true,
      says: ["the host answers but refuses this page's origin \\(add it with --allow-origin\\)$"],
      asked: [[HEALTH_URL, "cors"], [HEALTH_URL, "no-cors"]] },
    // /health reads, so the host is there and the WebSocket failed for another reason.
    { name: "the host there, its WebSocket refused", health: health(), hostAnswers: undefined,
      says: ["or it refused this page's origin", "does not tell the two apart"],
      asked: [[HEALTH_URL, "cors"]] },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const host = fakeHost({ refuse: true });
      const probe = fakeFetch(row.health);
      const c = client(host, probe);
      const e = await rejection(c.connect());
      assert.equal(e.code, "unreachable");
      for (const pattern of row.says) assert.match(e.message, new RegExp(pattern));
      assert.equal(e.hostAnswers, row.hostAnswers);
      assert.deepEqual(probe.asked, row.asked);
      assert.deepEqual(stateOf(c), NO_STATE);
      assert.equal(host.attempts, 1, "a connect() without retry tries once");
    });
  }

  test("a page of a public site names its origin for --allow-origin", async () => {
    globalThis.location = { hostname: "app.example.com", origin: "https://app.example.com" };
    try {
      const c = client(fakeHost({ refuse: true }), fakeFetch("foreign"), { permissions: null });
      const e = await rejection(c.connect());
      assert.match(e.message, /\(add it with --allow-origin: https:\/\/app\.example\.com\)$/);
    } finally {
      delete globalThis.location;
    }
  });
});

describe("status() tells the host's state read at connect", () => {
  const rows = [
    { name: "component and catalogue", health: health(),
      state: { hostVersion: "0.3.0", componentRegistered: true, methods: 6, comIdlProblem: "" } },
    { name: "component not registered", health: health({ main_class_registered: false }),
      state: { hostVersion: "0.3.0", componentRegistered: false, methods: 6, comIdlProblem: "" } },
    { name: "no catalogue", health: health({ com_idl_found: false, com_idl_methods: 0, com_idl_problem: "missing" }),
      state: { hostVersion: "0.3.0", componentRegistered: true, methods: 0, comIdlProblem: "missing" } },
    { name: "an older host without the members", health: { version: "0.1.0" },
      state: { hostVersion: "0.1.0", componentRegistered: null, methods: null, comIdlProblem: null } },
    // The WebSocket opened, so the host let the page in; a /health it cannot read tells nothing.
    { name: "/health not readable", health: "foreign", state: NO_STATE },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const c = client(fakeHost(), fakeFetch(row.health));
      assert.deepEqual(stateOf(c), NO_STATE, "before connect()");
      await c.connect();
      assert.equal(c.connected, true);
      assert.deepEqual(stateOf(c), row.state);
    });
  }

  test("each connect reads it again", async () => {
    let answer = health({ version: "0.3.0" });
    const host = fakeHost();
    const c = client(host, fakeFetch(() => answer), { reconnect: true, reconnectDelay: 10 });
    await c.connect();
    answer = health({ version: "0.4.0", main_class_registered: false });
    const opened = new Promise((resolve) => c.addEventListener("open", resolve));
    host.last.drop(1001);
    await opened;
    assert.equal(c.status().hostVersion, "0.4.0");
    assert.equal(c.status().componentRegistered, false);
  });
});

describe("calls without the component", () => {
  const rows = [
    { name: "VARIANT_BOOL empty", registered: false, method: "Flag", args: [true], retVal: "",
      fails: /^Flag failed: the certificate component is not installed/ },
    { name: "BSTR empty", registered: false, method: "Text", args: ["a"], retVal: "",
      fails: /^Text failed: the certificate component is not installed/ },
    { name: "BSTR with text", registered: false, method: "Text", args: ["a"], retVal: "x", value: "x" },
    { name: "VARIANT_BOOL empty, component there", registered: true, method: "Flag", args: [true], retVal: "",
      fails: /which a successful VARIANT_BOOL result never is/ },
    { name: "BSTR empty, component there", registered: true, method: "Text", args: ["a"], retVal: "", value: "" },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const host = fakeHost({ answer: (r) => reply(r.call_cmd_id, row.retVal) });
      const c = client(host, fakeFetch(health({ main_class_registered: row.registered })));
      await c.connect();
      const call = c.call(row.method, ...row.args);
      if (row.fails) {
        const e = await rejection(call);
        assert.equal(e.code, "call_failed");
        assert.equal(e.method, row.method);
        assert.match(e.message, row.fails);
      } else {
        assert.equal(await call, row.value);
      }
      assert.equal(host.frames.length, 2, "the call was sent: the state may be old");
    });
  }
});

describe("connect({ retry: true })", () => {
  const rows = [
    { name: "until the host is up", health: "down", says: /no host answers/ },
    { name: "until the origin is allowed", health: "foreign", says: /refuses this page's origin/ },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const host = fakeHost();
      host.refuse = true;  // until the host is up
      let answer = row.health;
      const c = client(host, fakeFetch(() => answer), { reconnectDelay: 5, reconnectDelayMax: 20 });
      const retries = collectEvents(c, "reconnecting", 4, 5000);
      const connecting = c.connect({ retry: true });
      const seen = await retries.done;
      // The reconnection's backoff: doubling up to its limit, each with the failure.
      assert.deepEqual(seen.map((e) => e.detail.delay), [5, 10, 20, 20]);
      for (const e of seen) {
        assert.equal(e.detail.error.code, "unreachable");
        assert.match(e.detail.error.message, row.says);
      }
      assert.equal(c.status().connected, false);
      host.refuse = false;
      answer = health();
      await connecting;
      assert.equal(c.connected, true);
      assert.equal(c.status().hostVersion, "0.3.0");
      assert.ok(host.attempts >= 5, `${host.attempts} attempts`);
      assert.equal(await c.connect({ retry: true }), undefined, "connected: at once");
    });
  }

  test("close() stops it, and the promise rejects with closed", async () => {
    const host = fakeHost({ refuse: true });
    const c = client(host, fakeFetch("down"), { reconnectDelay: 5, reconnectDelayMax: 5 });
    const retries = collectEvents(c, "reconnecting", 2, 5000);
    const connecting = c.connect({ retry: true });
    await retries.done;
    const again = c.connect({ retry: true });
    c.close();
    const e = await rejection(connecting);
    assert.equal(e.code, "closed");
    assert.equal((await rejection(again)).code, "closed", "a second connect() shares the wait");
    const attempts = host.attempts;
    // Ten delays: a client still retrying would have tried again by now.
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(host.attempts, attempts);
    assert.equal(c.status().connected, false);
  });

  test("a url that is no WebSocket address is not retried", async () => {
    let made = 0;
    class Throwing {
      constructor(url) {
        made++;
        throw new SyntaxError(`bad URL ${url}`);
      }
    }
    const c = client({ Socket: Throwing }, fakeFetch("down"), { url: "http://x", reconnectDelay: 5 });
    const e = await rejection(c.connect({ retry: true }));
    assert.match(e.message, /not a WebSocket address/);
    assert.equal(made, 1);
  });

  test("without retry, a failed connect() is not tried again", async () => {
    const host = fakeHost({ refuse: true });
    const c = client(host, fakeFetch("down"), { reconnectDelay: 5 });
    const retries = collectEvents(c, "reconnecting", 1, 50);
    await rejection(c.connect());
    await assert.rejects(retries.done, /0 of 1 reconnecting events/);
    assert.equal(host.attempts, 1);
  });
});
