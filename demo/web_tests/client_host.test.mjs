// The client against the real host under Wine with the demo component: the
// catalogue, results by type, what is refused before sending, timeouts, key
// notices and the two ways of not reaching the host.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { ZelkappClient, ZelkappError, connect } from "../web/zelkapp.js";
import {
  Host,
  collectEvents,
  memoryStorage,
  nextEvent,
  rejection,
  socketWithOrigin,
} from "./hosted.mjs";

let host;
const clients = [];

before(async () => {
  host = await Host.start();
});
after(async () => {
  if (host) assert.equal(await host.stop(), 0, "the host exits cleanly on Ctrl+C");
});
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

function options(extra = {}) {
  return Object.assign(
    { url: host.url, WebSocket: socketWithOrigin(host.origin).Socket, storage: memoryStorage() }, extra);
}

async function client(extra = {}) {
  const c = await connect(options(extra));
  clients.push(c);
  return c;
}

// The demo's COM.idl: every method with an [out, retval] result.
const DEMO_METHODS = {
  SOF_GetVersion: [[], "BSTR"],
  SOF_GetUserList: [[], "BSTR"],
  SOF_Login: [["BSTR", "BSTR"], "VARIANT_BOOL"],
  SOF_Logout: [["BSTR"], "VARIANT_BOOL"],
  SOF_GetPinRetryCount: [["BSTR"], "LONG"],
  SOF_ExportUserCert: [["BSTR"], "BSTR"],
  SOF_SignData: [["BSTR", "BSTR"], "BSTR"],
  SOF_VerifySignedData: [["BSTR", "BSTR", "BSTR"], "VARIANT_BOOL"],
  SOF_SetSignMethod: [["SHORT"], "LONG"],
  Demo_SimulateKey: [["SHORT"], "VARIANT_BOOL"],
};

describe("with the demo component", () => {
  test("connect opens and reads the catalogue from COM.idl", async () => {
    const c = new ZelkappClient(options());
    clients.push(c);
    const opened = [];
    c.addEventListener("open", (e) => opened.push(e.detail));
    assert.equal(c.connected, false);
    await c.connect();
    assert.equal(c.connected, true);
    assert.deepEqual(opened, [{ url: host.url }]);
    const seen = {};
    for (const [name, m] of c.catalogue) {
      assert.equal(m.name, name);
      assert.equal(m.clsid, "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D");
      seen[name] = [m.params.map((p) => p.type), m.returns];
    }
    assert.deepEqual(seen, DEMO_METHODS);
    // The start-up methods have no result, so they are not in it.
    assert.equal(c.catalogue.has("SOF_ListenUKey"), false);
  });

  test("results come back as their declared types", async () => {
    const c = await client();
    const steps = [
      { name: "BSTR", call: ["SOF_GetVersion"], check: (v) => typeof v === "string" && v.length > 0 },
      { name: "VARIANT_BOOL false for a wrong PIN", call: ["SOF_Login", "DEMO0001", "000000"], value: false },
      { name: "LONG after a wrong PIN", call: ["SOF_GetPinRetryCount", "DEMO0001"], value: 5 },
      { name: "VARIANT_BOOL true for the right PIN", call: ["SOF_Login", "DEMO0001", "123456"], value: true },
      { name: "LONG reset by the login", call: ["SOF_GetPinRetryCount", "DEMO0001"], value: 6 },
      { name: "LONG negative", call: ["SOF_GetPinRetryCount", "nobody"], value: -1 },
      { name: "SHORT sent, LONG back: set 300", call: ["SOF_SetSignMethod", 300], check: (v) => Number.isInteger(v) },
      { name: "SHORT lowest", call: ["SOF_SetSignMethod", -32768], value: 300 },
      { name: "SHORT highest", call: ["SOF_SetSignMethod", 32767], value: -32768 },
      { name: "SHORT back to 1", call: ["SOF_SetSignMethod", 1], value: 32767 },
      { name: "BSTR empty for an unknown user", call: ["SOF_ExportUserCert", "nobody"], value: "" },
      { name: "VARIANT_BOOL true for a logout", call: ["SOF_Logout", "DEMO0001"], value: true },
    ];
    for (const step of steps) {
      const v = await c.call(...step.call);
      if (step.check) assert.ok(step.check(v), `${step.name}: ${JSON.stringify(v)}`);
      else assert.deepEqual(v, step.value, step.name);
    }
  });

  test("text reaches the component and comes back as sent", async () => {
    const c = await client();
    assert.equal(await c.call("SOF_Login", "DEMO0001", "123456"), true);
    const certificate = await c.call("SOF_ExportUserCert", "DEMO0001");
    assert.ok(certificate.length > 0);
    for (const data of ["plain", "Zahlung 100 € an 山田 😀", "quote \" backslash \\ line\nend"]) {
      const signature = await c.call("SOF_SignData", "DEMO0001", data);
      assert.ok(signature.length > 0, "signed after a login");
      assert.equal(await c.call("SOF_VerifySignedData", certificate, data, signature), true, data);
      assert.equal(await c.call("SOF_VerifySignedData", certificate, data + ".", signature), false, data);
    }
    assert.equal(await c.call("SOF_Logout", "DEMO0001"), true);
  });

  const refused = [
    { name: "a method the catalogue lacks", call: ["SOF_NoSuchMethod"], code: "unknown_method" },
    { name: "a start-up method", call: ["SOF_ListenUKey", 1094795585], code: "unknown_method" },
    { name: "a reserved query", call: ["debug_query_all_func"], code: "unknown_method" },
    { name: "too few arguments", call: ["SOF_Login", "DEMO0001"], code: "bad_arguments" },
    { name: "too many arguments", call: ["SOF_GetVersion", "x"], code: "bad_arguments" },
    // The module reads a number as its text: "123" is no user, so -1.
    { name: "a number for a BSTR", call: ["SOF_GetPinRetryCount", 123], code: "bad_arguments" },
    { name: "a PIN as a number", call: ["SOF_Login", "DEMO0001", 123456], code: "bad_arguments" },
    { name: "text for a SHORT", call: ["Demo_SimulateKey", "1"], code: "bad_arguments" },
    { name: "a SHORT out of range", call: ["SOF_SetSignMethod", 70000], code: "bad_arguments" },
    { name: "a boolean for a SHORT", call: ["SOF_SetSignMethod", true], code: "bad_arguments" },
    { name: "null for a BSTR", call: ["SOF_ExportUserCert", null], code: "bad_arguments" },
  ];
  for (const row of refused) {
    test(`refused before sending: ${row.name}`, async () => {
      const c = await client();
      const sent = [];
      c.addEventListener("traffic", (e) => e.detail.direction === "out" && sent.push(e.detail.text));
      const e = await rejection(c.call(...row.call));
      assert.ok(e instanceof ZelkappError);
      assert.equal(e.code, row.code, e.message);
      assert.deepEqual(sent, []);
      assert.equal(await c.call("SOF_GetPinRetryCount", "nobody"), -1, "the connection goes on");
    });
  }

  test("the traffic shows the host's session id masked, as the client sends it", async () => {
    const c = new ZelkappClient(options());
    clients.push(c);
    const shown = [];
    c.addEventListener("traffic", (e) => shown.push(e.detail));
    await c.connect();
    assert.notEqual(await c.call("SOF_GetVersion"), "");
    const session = c.sessionId;
    assert.match(session ?? "", /\S/, "the host handed out a session");
    assert.ok(!shown.some((d) => d.text.includes(session)), JSON.stringify(shown));
    const handedOut = shown.filter((d) => d.direction === "in" && JSON.parse(d.text)["set-cookie"] !== undefined);
    assert.ok(handedOut.length > 0, "no reply handed out the session");
    for (const d of handedOut) assert.equal(JSON.parse(d.text)["set-cookie"], "***");
    const sent = shown.filter((d) => d.direction === "out" && JSON.parse(d.text).cookie !== undefined);
    for (const d of sent) assert.equal(JSON.parse(d.text).cookie, "***");
  });

  test("a call past its timeout is rejected, and the next call gets its own reply", async () => {
    const { Socket, sockets } = socketWithOrigin(host.origin);
    const c = await client({ WebSocket: Socket });
    // Held back, the reply cannot arrive before the timeout.
    sockets[0].pause();
    const e = await rejection(c.callWithOptions("SOF_GetVersion", [], { timeout: 200 }));
    assert.equal(e.code, "timeout");
    assert.equal(e.method, "SOF_GetVersion");
    sockets[0].resume();
    assert.equal(await c.call("SOF_GetPinRetryCount", "nobody"), -1);
    assert.equal(c.connected, true);
  });

  test("a key change reaches two listeners of a client and another client", async () => {
    const a = await client();
    const b = await client();
    const heard = [collectEvents(a, "keychange", 2), collectEvents(a, "keychange", 2),
                   collectEvents(b, "keychange", 2)];
    const inserted = nextEvent(b, "keychange");
    assert.equal(await a.call("Demo_SimulateKey", 1), true);
    // The component reports from a thread of its own: wait for the insert, so
    // that it comes first.
    await inserted;
    assert.equal(await b.call("Demo_SimulateKey", 2), true);
    for (const h of heard) {
      assert.deepEqual((await h.done).map((e) => e.detail.kind), ["insert", "remove"]);
    }
  });

  test("the session is handed out once and kept", async () => {
    const storage = memoryStorage();
    const c = await client({ storage });
    const lost = [];
    c.addEventListener("sessionlost", () => lost.push(1));
    const id = c.sessionId;
    assert.match(String(id), /^[0-9]+$/, "handed out with the catalogue query");
    await c.call("SOF_GetVersion");
    assert.equal(c.sessionId, id);
    const again = await client({ storage });
    assert.equal(again.sessionId, id, "a second client with that storage keeps it");
    assert.deepEqual(lost, []);
  });
});

// A loopback port nothing listens on (until a test starts a host there).
function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

describe("the host's state", () => {
  test("status() tells what the host's /health says", async () => {
    const c = await client();
    const health = await (await fetch(`http://${host.address}:${host.port}/health`)).json();
    const status = c.status();
    assert.equal(status.hostVersion, health.version);
    assert.match(status.hostVersion, /^\d+\.\d+\.\d+/);
    assert.equal(status.componentRegistered, true, "the demo component is registered in the prefix");
    assert.equal(status.methods, health.com_idl_methods);
    assert.ok(status.methods >= Object.keys(DEMO_METHODS).length, String(status.methods));
    assert.equal(status.comIdlProblem, "");
  });

  test("connect({ retry: true }) waits for a host started after it began", async () => {
    const port = await freePort();
    const url = `ws://127.0.0.1:${port}/`;
    const c = new ZelkappClient({
      url, WebSocket: socketWithOrigin(`http://127.0.0.1:${port}`).Socket, storage: memoryStorage(),
      reconnectDelay: 100, reconnectDelayMax: 400,
    });
    clients.push(c);
    const retries = collectEvents(c, "reconnecting", 2);
    const connecting = c.connect({ retry: true });
    const seen = await retries.done;
    for (const e of seen) assert.match(e.detail.error.message, /no host answers at http:\/\/127\.0\.0\.1:\d+\/health/);
    const late = await Host.start({ port });
    try {
      await connecting;
      assert.equal(c.connected, true);
      assert.equal(await c.call("SOF_GetVersion"), await (await client()).call("SOF_GetVersion"));
      assert.equal(c.status().componentRegistered, true);
      c.close();
    } finally {
      assert.equal(await late.stop(), 0);
    }
  });
});

describe("not reaching the host", () => {
  test("no host on the port: unreachable, and no host answers", async () => {
    const url = `ws://127.0.0.1:${await freePort()}/`;
    const e = await rejection(connect(options({ url })));
    assert.equal(e.code, "unreachable");
    assert.match(e.message, /: no host answers at http:\/\/127\.0\.0\.1:\d+\/health \(is the host running\?\)$/);
    assert.equal(e.hostAnswers, false);
  });

  // Node's fetch sends no Origin and reads any answer, so the client finds the host there and
  // cannot say more; a browser tells the two apart (demo/browser/client_state.test.mjs).
  test("an origin the host refuses: unreachable as well, since Node cannot tell", async () => {
    const e = await rejection(
      connect(options({ WebSocket: socketWithOrigin("https://elsewhere.example").Socket })));
    assert.equal(e.code, "unreachable");
    assert.match(e.message, /--allow-origin/);
  });
});
