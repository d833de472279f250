// The client's search of options.ports for this user's host, against stand-ins
// for each port's /health (a fetch of the test's) and for the WebSockets
// (fake_socket.mjs): the ports asked in order, those that do not answer this
// page passed over, a refused WebSocket passed over, and what unreachable and
// status() say. client_ports_host.test.mjs does the same against real hosts.
import { afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { VERSION, ZelkappClient } from "../web/zelkapp.js";
import { fakeHost } from "./fake_socket.mjs";
import { memoryStorage, rejection } from "./hosted.mjs";

const clients = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

const HEALTH = {
  version: "0.1.0", module_loaded: true, main_class_registered: true, com_idl_methods: 6, com_idl_problem: "",
};
// status()'s fields of the host that HEALTH gives.
const HOST_STATE = { hostVersion: "0.1.0", componentRegistered: true, methods: 6, comIdlProblem: "" };

// What each port's /health does, by port: "host" answers the host's
// document, "refuse" fails at once (nothing listening, or another user's host
// closing the connection unanswered), "foreign" fails as a host that does not
// name this page's origin does (the browser keeps the answer from the script),
// "silent" never answers, "other" answers 200 with a page that is no host's,
// "error" answers 503. Ports not named refuse.
function fakeFetch(ports) {
  const asked = [];
  const fetch = (url, init) => {
    const port = Number(new URL(url).port);
    asked.push({ url, port, init });
    const kind = ports[port] || "refuse";
    const json = (status, body) => Promise.resolve({
      ok: status === 200, status, json: () => Promise.resolve(JSON.parse(body)),
    });
    switch (kind) {
      case "host":
        return json(200, JSON.stringify(HEALTH));
      case "other":
        return json(200, "{\"hello\":1}");
      case "error":
        return json(503, "{}");
      case "silent":
        return new Promise((resolve, reject) => {
          init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        });
      default:
        return Promise.reject(new TypeError("Failed to fetch"));
    }
  };
  return { fetch, asked };
}

function client(host, fetch, options = {}) {
  const c = new ZelkappClient(Object.assign({
    url: "ws://127.0.0.1:8780/", ports: [8780, 8784], fetch, WebSocket: host.Socket,
    storage: memoryStorage(), reconnect: false, probeTimeout: 50,
  }, options));
  clients.push(c);
  return c;
}

describe("finding this user's host among the ports", () => {
  const rows = [
    { name: "the first port", ports: { 8780: "host" }, port: 8780, tried: [8780] },
    { name: "past ports where nothing listens", ports: { 8782: "host" }, port: 8782, tried: [8780, 8781, 8782] },
    { name: "past a host that does not answer this page", ports: { 8780: "foreign", 8781: "host" }, port: 8781, tried: [8780, 8781] },
    { name: "past a port that says nothing", ports: { 8780: "silent", 8781: "host" }, port: 8781, tried: [8780, 8781] },
    { name: "past a program that is no host", ports: { 8780: "other", 8781: "error", 8782: "host" }, port: 8782, tried: [8780, 8781, 8782] },
    { name: "the first of two hosts", ports: { 8781: "host", 8782: "host" }, port: 8781, tried: [8780, 8781] },
    { name: "the last port", ports: { 8784: "host" }, port: 8784, tried: [8780, 8781, 8782, 8783, 8784] },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const host = fakeHost();
      const probe = fakeFetch(row.ports);
      const c = client(host, probe.fetch);
      await c.connect();
      assert.deepEqual(probe.asked.map((a) => a.port), row.tried);
      assert.equal(probe.asked[0].url, "http://127.0.0.1:8780/health");
      assert.equal(probe.asked[0].init.mode, "cors");
      assert.equal(probe.asked[0].init.credentials, "omit");
      // The WebSocket goes to the port whose host answered, and to no other.
      assert.deepEqual(host.sockets.map((s) => s.url), [`ws://127.0.0.1:${row.port}/`]);
      assert.deepEqual(c.status(), {
        url: `ws://127.0.0.1:${row.port}/`, connected: true, port: row.port, portsTried: row.tried,
        permission: "unknown",  // node has no navigator.permissions
        version: VERSION,
        ...HOST_STATE,  // from the /health the search read, not asked again
      });
      assert.equal(probe.asked.length, row.tried.length);
    });
  }

  test("a host whose WebSocket refuses this page is passed over", async () => {
    const host = fakeHost({ refuse: (url) => url.includes(":8780/") });
    const probe = fakeFetch({ 8780: "host", 8781: "host" });
    const c = client(host, probe.fetch);
    await c.connect();
    assert.deepEqual(host.sockets.map((s) => s.url), ["ws://127.0.0.1:8780/", "ws://127.0.0.1:8781/"]);
    assert.equal(c.status().port, 8781);
    assert.deepEqual(c.status().portsTried, [8780, 8781]);
  });

  test("unreachable names every port tried", async () => {
    const host = fakeHost();
    const probe = fakeFetch({ 8780: "silent", 8781: "foreign" });
    const c = client(host, probe.fetch, { ports: [8780, 8783] });
    const error = await rejection(c.connect());
    assert.equal(error.code, "unreachable");
    assert.match(error.message, /on the ports tried \(8780, 8781, 8782, 8783\)/);
    assert.match(error.message, /127\.0\.0\.1/);
    assert.equal(host.sockets.length, 0, "no WebSocket where no host answered");
    assert.equal(c.status().connected, false);
    assert.deepEqual(c.status().portsTried, [8780, 8781, 8782, 8783]);
  });

  test("a reconnection searches again: the host may have come back on another port", async () => {
    const host = fakeHost();
    const ports = { 8780: "host" };
    const probe = fakeFetch(ports);
    const c = client(host, probe.fetch, { reconnect: true, reconnectDelay: 10 });
    await c.connect();
    delete ports[8780];
    ports[8782] = "host";
    const opened = new Promise((resolve) => c.addEventListener("open", (e) => resolve(e.detail.url)));
    host.last.drop(1001);
    assert.equal(await opened, "ws://127.0.0.1:8782/");
    assert.deepEqual(c.status().portsTried, [8780, 8781, 8782]);
  });

  test("without ports the url's port is used as it is, and only its host's state is asked", async () => {
    const host = fakeHost();
    const probe = fakeFetch({ 9000: "host" });
    const c = client(host, probe.fetch, { ports: undefined, url: "ws://127.0.0.1:9000/" });
    await c.connect();
    assert.deepEqual(probe.asked.map((a) => [a.url, a.init.mode]), [["http://127.0.0.1:9000/health", "cors"]]);
    assert.deepEqual(c.status(), {
      url: "ws://127.0.0.1:9000/", connected: true, port: 9000, portsTried: [], permission: "unknown",
      version: VERSION,
      ...HOST_STATE,
    });
  });

  const badRanges = [
    { name: "one number", ports: 8780 },
    { name: "backwards", ports: [8789, 8780] },
    { name: "past 65535", ports: [65530, 65536] },
    { name: "port 0", ports: [0, 9] },
    { name: "more than 1000", ports: [1000, 2000] },
    { name: "a fraction", ports: [8780.5, 8789] },
  ];
  for (const row of badRanges) {
    test(`a range that is no range is refused: ${row.name}`, () => {
      assert.throws(() => new ZelkappClient({ ports: row.ports, WebSocket: class {}, fetch: () => {} }),
                    /ports must be \[first, last\]/);
    });
  }
});
