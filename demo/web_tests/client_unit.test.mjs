// The client against a stand-in host (fake_socket.mjs): argument checks, the
// wire form, result reading, the session cookie, timeouts, close codes and
// reconnection, where the real host cannot be made to behave on cue.
import { afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { ZelkappClient, ZelkappError, explainCloseCode } from "../web/zelkapp.js";
import { fakeHost, reply } from "./fake_socket.mjs";
import { collectEvents, memoryStorage, nextEvent, rejection } from "./hosted.mjs";

// The host's /health is none of these tests' business (client_state.test.mjs
// has it): its requests fail, as where nothing answers HTTP.
const noHealth = () => Promise.reject(new TypeError("Failed to fetch"));

const clients = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

async function connected(host, options = {}) {
  const client = new ZelkappClient(
    Object.assign({ WebSocket: host.Socket, storage: memoryStorage(), reconnect: false, fetch: noHealth },
                  options));
  clients.push(client);
  await client.connect();
  return client;
}

describe("arguments", () => {
  const refused = [
    { name: "too few", method: "Mixed", args: ["a", 1, 2], code: "bad_arguments", says: "takes 4 arguments" },
    { name: "too many", method: "None", args: [1], code: "bad_arguments", says: "takes 0 arguments" },
    { name: "BSTR given a number", method: "Text", args: [12], code: "bad_arguments", says: "must be a string without U\\+0000, not a number$" },
    { name: "BSTR given null", method: "Text", args: [null], code: "bad_arguments", says: "not null" },
    { name: "BSTR given undefined", method: "Text", args: [undefined], code: "bad_arguments", says: "must be a string" },
    { name: "BSTR given an object", method: "Text", args: [{}], code: "bad_arguments", says: "not an object" },
    { name: "BSTR holding U+0000", method: "Text", args: ["a\u0000b"], code: "bad_arguments", says: "not a string holding U\\+0000$" },
    { name: "LONG given digits as text", method: "Long", args: ["42"], code: "bad_arguments", says: "32-bit integer" },
    { name: "LONG given a fraction", method: "Long", args: [3.9], code: "bad_arguments", says: "with a fraction" },
    { name: "LONG above 32 bits", method: "Long", args: [2147483648], code: "bad_arguments", says: "32-bit integer" },
    { name: "LONG below 32 bits", method: "Long", args: [-2147483649], code: "bad_arguments", says: "32-bit integer" },
    { name: "LONG given a boolean", method: "Long", args: [true], code: "bad_arguments", says: "not a boolean" },
    { name: "LONG given NaN", method: "Long", args: [NaN], code: "bad_arguments", says: "not finite" },
    { name: "LONG given an array", method: "Long", args: [[1]], code: "bad_arguments", says: "not an array" },
    { name: "SHORT above 16 bits", method: "Short", args: [32768], code: "bad_arguments", says: "16-bit integer" },
    { name: "SHORT below 16 bits", method: "Short", args: [-32769], code: "bad_arguments", says: "16-bit integer" },
    { name: "VARIANT_BOOL given a number", method: "Flag", args: [1], code: "bad_arguments", says: "must be a boolean" },
    { name: "VARIANT_BOOL given the text true", method: "Flag", args: ["true"], code: "bad_arguments", says: "must be a boolean" },
    { name: "the fourth of four wrong", method: "Mixed", args: ["a", 1, 2, 0], code: "bad_arguments", says: "argument 4 (VARIANT_BOOL)" },
    { name: "a method not in the catalogue", method: "Nope", args: [], code: "unknown_method", says: "Nope is not in" },
    { name: "a reserved query name", method: "debug_query_func", args: ["Text"], code: "unknown_method", says: "not in" },
    { name: "the name in another case", method: "text", args: ["a"], code: "unknown_method", says: "not in" },
  ];
  for (const row of refused) {
    test(`refused before sending: ${row.name}`, async () => {
      const host = fakeHost({ answer: (r) => reply(r.call_cmd_id, "1") });
      const client = await connected(host);
      const sent = host.frames.length;
      const e = await rejection(client.call(row.method, ...row.args));
      assert.ok(e instanceof ZelkappError, String(e));
      assert.equal(e.code, row.code);
      assert.equal(e.method, row.method);
      assert.match(e.message, new RegExp(row.says.replace(/[()]/g, "\\$&")));
      assert.equal(host.frames.length, sent, "nothing goes to the host");
    });
  }

  test("an argument's value is never named in the message", async () => {
    const host = fakeHost();
    const client = await connected(host);
    for (const [method, value] of [["Text", 987654], ["Long", "secret-pin-4711"], ["Flag", "4711"]]) {
      const e = await rejection(client.call(method, value));
      assert.equal(e.code, "bad_arguments");
      assert.ok(!e.message.includes(String(value)), e.message);
    }
  });

  const sent = [
    { name: "text as sent", method: "Text", args: ["é 中 \" \\ \n"] },
    { name: "LONG limits", method: "Long", args: [-2147483648], also: [2147483647] },
    { name: "SHORT limits", method: "Short", args: [-32768], also: [32767] },
    { name: "booleans", method: "Flag", args: [true], also: [false] },
    { name: "one of each, in order", method: "Mixed", args: ["x", 7, -3, true] },
  ];
  for (const row of sent) {
    test(`sent as JSON values of their own type: ${row.name}`, async () => {
      const host = fakeHost({ answer: (r) => reply(r.call_cmd_id, r.zelk_func_name === "Flag" ? "true" : "1") });
      const client = await connected(host);
      for (const args of [row.args, row.also].filter(Boolean)) {
        await client.call(row.method, ...args);
        const request = host.frames[host.frames.length - 1];
        assert.equal(request.zelk_func_name, row.method);
        assert.deepEqual(request.param, args);
        assert.equal(typeof request.call_cmd_id, "string");
      }
    });
  }
});

describe("results", () => {
  const rows = [
    { name: "BSTR text", method: "Text", retVal: "abc", value: "abc" },
    { name: "BSTR empty is a result, not a failure", method: "Text", retVal: "", value: "" },
    { name: "LONG", method: "Long", retVal: "7", value: 7 },
    { name: "LONG negative", method: "Long", retVal: "-2147483648", value: -2147483648 },
    { name: "LONG empty", method: "Long", retVal: "", code: "call_failed" },
    { name: "LONG not a number", method: "Long", retVal: "7x", code: "call_failed" },
    { name: "SHORT", method: "Short", retVal: "4464", value: 4464 },
    { name: "SHORT empty", method: "Short", retVal: "", code: "call_failed" },
    { name: "VARIANT_BOOL true", method: "Flag", retVal: "true", value: true },
    { name: "VARIANT_BOOL false", method: "Flag", retVal: "false", value: false },
    { name: "VARIANT_BOOL empty", method: "Flag", retVal: "", code: "call_failed" },
    { name: "an empty message", method: "Text", message: "", code: "call_failed" },
    { name: "text that is no reply", method: "Text", message: "garbage", code: "call_failed" },
    // emptyIsFailure: only an empty answer changes, and only with true.
    { name: "BSTR empty with emptyIsFailure", method: "Text", retVal: "", options: { emptyIsFailure: true }, code: "call_failed", says: "counts as a failure \\(emptyIsFailure" },
    { name: "BSTR text with emptyIsFailure", method: "Text", retVal: "abc", options: { emptyIsFailure: true }, value: "abc" },
    { name: "BSTR empty, emptyIsFailure not true", method: "Text", retVal: "", options: { emptyIsFailure: "yes" }, value: "" },
    { name: "LONG 0 with emptyIsFailure", method: "Long", retVal: "0", options: { emptyIsFailure: true }, value: 0 },
    { name: "VARIANT_BOOL false with emptyIsFailure", method: "Flag", retVal: "false", options: { emptyIsFailure: true }, value: false },
    { name: "LONG empty with emptyIsFailure", method: "Long", retVal: "", options: { emptyIsFailure: true }, code: "call_failed" },
  ];
  for (const row of rows) {
    test(`read by the declared type: ${row.name}`, async () => {
      const host = fakeHost({
        answer: (r) => (row.message !== undefined ? row.message : reply(r.call_cmd_id, row.retVal)),
      });
      const client = await connected(host);
      const arg = { Text: "a", Long: 1, Short: 1, Flag: true }[row.method];
      const call = () => (row.options ? client.callWithOptions(row.method, [arg], row.options)
        : client.call(row.method, arg));
      if (row.code) {
        const e = await rejection(call());
        assert.equal(e.code, row.code);
        assert.equal(e.method, row.method);
        if (row.says) assert.match(e.message, new RegExp(row.says));
      } else {
        assert.deepEqual(await call(), row.value);
      }
    });
  }

  test("replies are matched by their id, whatever the order they come in", async () => {
    const held = [];
    const host = fakeHost({ answer: (r, socket) => void held.push([r, socket]) || null });
    const client = await connected(host);
    const first = client.call("Text", "one");
    const second = client.call("Text", "two");
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const [r, socket] of held.reverse()) socket.deliver(reply(r.call_cmd_id, r.param[0]));
    assert.deepEqual(await Promise.all([first, second]), ["one", "two"]);
  });
});

describe("catalogue", () => {
  test("is read at connect, one entry per method with its types", async () => {
    const host = fakeHost();
    const client = await connected(host);
    assert.equal(client.connected, true);
    assert.equal(host.frames[0].zelk_func_name, "debug_query_all_func");
    assert.deepEqual(client.catalogue.get("Mixed"), {
      name: "Mixed",
      returns: "BSTR",
      params: [
        { name: "arg1", type: "BSTR" },
        { name: "arg2", type: "LONG" },
        { name: "arg3", type: "SHORT" },
        { name: "arg4", type: "VARIANT_BOOL" },
      ],
      clsid: "C",
    });
    assert.deepEqual([...client.catalogue.keys()], ["Text", "Long", "Short", "Flag", "Mixed", "None"]);
  });

  test("an answer that is no catalogue fails the connect", async () => {
    const host = fakeHost({ catalogue: "not a list" });
    const client = new ZelkappClient({ WebSocket: host.Socket, storage: memoryStorage(), reconnect: false });
    clients.push(client);
    const e = await rejection(client.connect());
    assert.equal(e.code, "call_failed");
    assert.equal(client.connected, false);
  });
});

describe("session cookie", () => {
  const pageCookies = "site_login=SECRET; websocketsession=999; theme=dark";
  let savedDocument;
  afterEach(() => {
    if (savedDocument === undefined) delete globalThis.document;
    else globalThis.document = savedDocument;
  });

  test("only the client's own session cookie is sent, never the page's", async () => {
    savedDocument = globalThis.document;
    globalThis.document = { cookie: pageCookies };
    let handedOut = false;
    const host = fakeHost({
      answer: (r) => {
        const extra = handedOut ? {} : { "set-cookie": "websocketsession=1700000001" };
        handedOut = true;
        return reply(r.call_cmd_id, "ok", extra);
      },
    });
    const storage = memoryStorage();
    const client = await connected(host, { storage });
    await client.call("Text", "a");
    await client.call("Text", "b");
    // The catalogue query went first, without a session; it was not handed one
    // (this stand-in answers the query itself), so the first call asked.
    assert.equal(host.frames[0].cookie, undefined);
    assert.equal(host.frames[1].cookie, undefined);
    assert.equal(host.frames[2].cookie, "websocketsession=1700000001");
    for (const frame of host.frames) {
      assert.ok(!String(frame.cookie).includes("SECRET") && !String(frame.cookie).includes("999"),
                "sent " + frame.cookie);
    }
    assert.equal(globalThis.document.cookie, pageCookies, "the page's cookie jar is left alone");
    assert.equal(client.sessionId, "1700000001");
    assert.deepEqual([...storage.items.values()], ["1700000001"]);
    assert.match([...storage.items.keys()][0], /^zelkapp\./, "under the client's own key");

    // A client of a later page with the same storage goes on with the session.
    const later = await connected(host, { storage });
    assert.equal(host.frames[3].cookie, "websocketsession=1700000001");
    assert.equal(later.sessionId, "1700000001");
  });

  test("a new session for a request that named ours is reported once as sessionlost", async () => {
    let session = "100";
    const host = fakeHost({
      answer: (r) => {
        const known = r.cookie === "websocketsession=" + session;
        return reply(r.call_cmd_id, "ok", known ? {} : { "set-cookie": "websocketsession=" + session });
      },
    });
    const storage = memoryStorage();
    const client = await connected(host, { storage });
    const lost = [];
    client.addEventListener("sessionlost", (e) => lost.push(e));
    await client.call("Text", "first");  // handed 100: it named none
    await client.call("Text", "kept");
    assert.equal(lost.length, 0);
    session = "200";  // the host forgot 100
    await Promise.all([client.call("Text", "x"), client.call("Text", "y")]);
    assert.equal(lost.length, 1, "two replies with the new session, one event");
    assert.equal(client.sessionId, "200");
    await client.call("Text", "after");
    assert.equal(host.frames[host.frames.length - 1].cookie, "websocketsession=200");
    assert.equal(lost.length, 1);
  });

  test("a set-cookie that is not the session cookie is not taken", async () => {
    const host = fakeHost({
      answer: (r) => reply(r.call_cmd_id, "ok", { "set-cookie": "other=1; websocketsession=5" }),
    });
    const client = await connected(host);
    await client.call("Text", "a");
    assert.equal(client.sessionId, null);
  });
});

describe("timeouts", () => {
  test("a call with no reply times out; its late reply is not taken for the next call", async () => {
    const held = [];
    const host = fakeHost({
      answer: (r, socket) => {
        if (r.param[0] === "slow") {
          held.push([r, socket]);
          return null;
        }
        return reply(r.call_cmd_id, "quick");
      },
    });
    const client = await connected(host);
    const e = await rejection(client.callWithOptions("Text", ["slow"], { timeout: 30 }));
    assert.equal(e.code, "timeout");
    assert.match(e.message, /no reply within 30 ms/);
    const [r, socket] = held[0];
    socket.deliver(reply(r.call_cmd_id, "late"));
    assert.equal(await client.call("Text", "next"), "quick");
    assert.equal(client.connected, true);
  });

  test("the client's timeout applies to every call", async () => {
    const host = fakeHost();  // answers nothing but the catalogue
    const client = await connected(host, { timeout: 20 });
    assert.equal((await rejection(client.call("Text", "a"))).code, "timeout");
  });

  test("a timeout that is not a positive number is refused", async () => {
    const host = fakeHost();
    assert.throws(() => new ZelkappClient({ WebSocket: host.Socket, timeout: -1 }), TypeError);
    const client = await connected(host);
    await assert.rejects(client.callWithOptions("Text", ["a"], { timeout: "soon" }), TypeError);
  });
});

describe("closing", () => {
  const codes = [
    { code: 1009, says: "message too large" },
    { code: 1001, says: "host going away" },
    { code: 1003, says: "unsupported data" },
    { code: 1006, says: "connection lost" },
    { code: 1008, says: "policy" },
    { code: 4321, says: "4321" },
  ];
  for (const row of codes) {
    test(`a drop with ${row.code} rejects waiting calls as closed and says why`, async () => {
      const host = fakeHost();
      const client = await connected(host);
      const closed = nextEvent(client, "close");
      const waiting = client.call("Text", "a");
      host.last.drop(row.code, "because");
      const e = await rejection(waiting);
      assert.equal(e.code, "closed");
      assert.equal(e.closeCode, row.code);
      assert.equal(e.closeReason, "because");
      assert.match(e.message, new RegExp(row.says));
      assert.match(explainCloseCode(row.code), new RegExp(row.says));
      const event = await closed;
      assert.deepEqual(event.detail, {
        code: row.code, reason: "because", explanation: explainCloseCode(row.code), reconnecting: false,
      });
      assert.equal(client.connected, false);
      const after = await rejection(client.call("Text", "a"));
      assert.equal(after.code, "closed");
      assert.equal(after.closeCode, row.code);
    });
  }

  test("close() rejects waiting calls and stops reconnecting", async () => {
    const host = fakeHost();
    const client = await connected(host, { reconnect: true, reconnectDelay: 5 });
    const retries = [];
    client.addEventListener("reconnecting", (e) => retries.push(e));
    const closed = nextEvent(client, "close");
    const waiting = client.call("Text", "a");
    client.close();
    assert.equal(client.connected, false);
    const e = await rejection(waiting);
    assert.equal(e.code, "closed");
    assert.equal(e.closeCode, 1000);
    const event = await closed;
    assert.equal(event.detail.code, 1000);
    assert.equal(event.detail.reconnecting, false);
    assert.equal(retries.length, 0);
    assert.equal(host.attempts, 1);
  });
  test("connect() right after close(): the old connection's end leaves the new one alone", async () => {
    const host = fakeHost({ answer: (r) => reply(r.call_cmd_id, "ok") });
    const client = await connected(host, { reconnect: true, reconnectDelay: 5 });
    const closes = [];
    client.addEventListener("close", (e) => closes.push(e.detail));
    client.close();
    await client.connect();  // the first socket's close event comes after this open
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(client.connected, true);
    assert.deepEqual(closes.map((d) => [d.code, d.reconnecting]), [[1000, false]]);
    assert.equal(await client.call("Text", "a"), "ok");
    assert.equal(host.attempts, 2, "no reconnection of its own");
  });
});

describe("reaching the host", () => {
  test("a host that is not there or refuses the origin is unreachable, and the message says both", async () => {
    const host = fakeHost({ refuse: true });
    // Where the page cannot ask /health (no fetch), the client cannot tell the two apart.
    const client = new ZelkappClient({ WebSocket: host.Socket, storage: memoryStorage(), fetch: null });
    clients.push(client);
    const e = await rejection(client.connect());
    assert.equal(e.code, "unreachable");
    assert.match(e.message, /cannot reach the host at ws:\/\/127\.0\.0\.1:8780\//);
    assert.match(e.message, /refused this page's origin/);
    assert.match(e.message, /does not tell the two apart/);
    assert.equal(host.attempts, 1, "a first connect that fails is not retried");
  });

  test("an address that is no WebSocket address is unreachable", async () => {
    class Throwing {
      constructor(url) {
        throw new SyntaxError(`bad URL ${url}`);
      }
    }
    const client = new ZelkappClient({ WebSocket: Throwing, url: "http://x", storage: memoryStorage() });
    const e = await rejection(client.connect());
    assert.equal(e.code, "unreachable");
    assert.match(e.message, /not a WebSocket address/);
  });

  test("without a WebSocket constructor the client says so", () => {
    const saved = globalThis.WebSocket;
    delete globalThis.WebSocket;
    try {
      assert.throws(() => new ZelkappClient(), /pass options\.WebSocket/);
    } finally {
      if (saved !== undefined) globalThis.WebSocket = saved;
    }
  });
});

describe("reconnecting", () => {
  test("the delay doubles up to its limit, starts again after a success, and listeners stay", async () => {
    const host = fakeHost();
    const client = await connected(host, { reconnect: true, reconnectDelay: 10, reconnectDelayMax: 40 });
    const kinds = [[], []];
    client.addEventListener("keychange", (e) => kinds[0].push(e.detail.kind));
    client.addEventListener("keychange", (e) => kinds[1].push(e.detail.kind));

    host.refuse = true;
    const tries = collectEvents(client, "reconnecting", 5);
    host.last.drop(1006);
    await tries.done;
    assert.deepEqual(tries.seen.map((e) => e.detail.delay), [10, 20, 40, 40, 40]);
    host.refuse = false;
    await nextEvent(client, "open");
    assert.equal(client.connected, true);
    assert.equal(host.frames.filter((f) => f.zelk_func_name === "debug_query_all_func").length, 2,
                 "the catalogue is read again");

    host.last.deliver('{"call_cmd_id":"onUsbkeyChange", "retVal":"insert", "ErrorCode":"0", "QUMASESSION":""}');
    await nextEvent(client, "keychange");
    assert.deepEqual(kinds, [["insert"], ["insert"]]);

    const again = nextEvent(client, "reconnecting");
    host.last.drop(1001);
    assert.equal((await again).detail.delay, 10);
    await nextEvent(client, "open");
  });

  test("reconnectNow() tries at once while a try is due, and is false otherwise", async () => {
    const host = fakeHost();
    const client = await connected(host, { reconnect: true, reconnectDelay: 60000 });
    assert.equal(client.reconnectNow(), false, "connected: no try is due");
    const due = nextEvent(client, "reconnecting");
    host.last.drop(1006);
    await due;
    const attempts = host.attempts;
    const opened = nextEvent(client, "open");
    assert.equal(client.reconnectNow(), true);
    assert.equal(client.reconnectNow(), false, "a try is already running");
    await opened;  // long before the minute's delay
    assert.equal(host.attempts, attempts + 1);
    // A try that fails schedules the next one, as the timer's would.
    host.refuse = true;
    const first = nextEvent(client, "reconnecting");
    host.last.drop(1006);
    await first;
    const next = nextEvent(client, "reconnecting");
    assert.equal(client.reconnectNow(), true);
    assert.equal((await next).detail.delay, 60000, "the delay at its limit");
    client.close();
    assert.equal(client.reconnectNow(), false, "closed: no try is due");
  });
});

describe("key notices", () => {
  test("reach every listener with their kind and leave waiting calls alone", async () => {
    const held = [];
    const host = fakeHost({ answer: (r, socket) => void held.push([r, socket]) || null });
    const client = await connected(host);
    const one = collectEvents(client, "keychange", 3);
    const two = collectEvents(client, "keychange", 3);
    const waiting = client.call("Text", "a");
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const word of ["insert", "remove", "other"]) {
      host.last.deliver(`{"call_cmd_id":"onUsbkeyChange", "retVal":"${word}", "ErrorCode":"0", "QUMASESSION":""}`);
    }
    const [r, socket] = held[0];
    socket.deliver(reply(r.call_cmd_id, "answer"));
    assert.equal(await waiting, "answer");
    for (const events of [await one.done, await two.done]) {
      assert.deepEqual(events.map((e) => e.detail.kind), ["insert", "remove", "unknown"]);
    }
  });
});

describe("traffic", () => {
  test("shows every message, with arguments and cookie masked", async () => {
    const host = fakeHost({ answer: (r) => reply(r.call_cmd_id, "true", { "set-cookie": "websocketsession=9" }) });
    const client = await connected(host);
    const shown = [];
    client.addEventListener("traffic", (e) => shown.push(e.detail));
    await client.call("Flag", true);
    await client.call("Mixed", "PIN-123456", 1, 2, false);
    const out = shown.filter((d) => d.direction === "out").map((d) => JSON.parse(d.text));
    assert.deepEqual(out[1].param, ["***", "***", "***", "***"]);
    assert.equal(out[1].cookie, "***");
    assert.ok(!shown.some((d) => d.direction === "out" && d.text.includes("123456")));
    assert.equal(shown.filter((d) => d.direction === "in").length, 2);
  });

  test("masks the session id a reply hands out, and shows the rest as received", async () => {
    const session = "Q7ZK4M2P9XW3";
    const answers = [
      (id) => reply(id, "true", { "set-cookie": `websocketsession=${session}` }),
      (id) => reply(id, "plain"),
      () => "not JSON",
      (id) => reply(id, "x", { "set-cookie": 5 }),
    ];
    const replies = [];
    const host = fakeHost({ answer: (r) => replies[replies.push(answers[replies.length](r.call_cmd_id)) - 1] });
    const client = await connected(host);
    const shown = [];
    client.addEventListener("traffic", (e) => e.detail.direction === "in" && shown.push(e.detail.text));
    await client.call("Text", "a");
    assert.equal(client.sessionId, session, "the client keeps the id it masks");
    await client.call("Text", "b");
    await rejection(client.call("Text", "c"));
    await client.call("Text", "d");
    assert.equal(shown[0], replies[0].replace(`"websocketsession=${session}"`, '"***"'));
    assert.ok(!shown.some((t) => t.includes(session)), shown.join(" / "));
    assert.deepEqual(shown.slice(1), replies.slice(1));
  });
});
