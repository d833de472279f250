// Losing the connection for real, with the host under Wine: a message over the
// host's --max-message limit (1009), a host that shuts down (1001) and comes
// back on the same port without the session, and reconnection that keeps the
// page's listeners.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { ZelkappClient } from "../web/zelkapp.js";
import { Host, collectEvents, memoryStorage, nextEvent, socketWithOrigin } from "./hosted.mjs";

const hosts = [];
const clients = [];
afterEach(async () => {
  for (const c of clients.splice(0)) c.close();
  for (const h of hosts.splice(0)) await h.stop();
});

async function started(options) {
  const h = await Host.start(options);
  hosts.push(h);
  return h;
}

function clientOf(h, extra = {}) {
  const c = new ZelkappClient(Object.assign({
    url: h.url, WebSocket: socketWithOrigin(h.origin).Socket, storage: memoryStorage(),
    reconnectDelay: 100, reconnectDelayMax: 1000,
  }, extra));
  clients.push(c);
  return c;
}

test("a message over the host's limit closes with 1009, explained, and the client reconnects", async () => {
  const h = await started({ args: ["--max-message", "4096"] });
  const c = clientOf(h);
  await c.connect();
  const closed = nextEvent(c, "close");
  const reopened = collectEvents(c, "open", 1);
  let error;
  try {
    await c.call("SOF_ExportUserCert", "x".repeat(8192));
  } catch (e) {
    error = e;
  }
  assert.equal(error?.code, "closed");
  assert.equal(error.closeCode, 1009);
  assert.match(error.message, /message too large/);
  const event = await closed;
  assert.equal(event.detail.code, 1009);
  assert.match(event.detail.explanation, /--max-message/);
  assert.equal(event.detail.reconnecting, true);
  await reopened.done;
  assert.equal(await c.call("SOF_GetPinRetryCount", "nobody"), -1);
});

test("after a host restart the session is reported lost, and listeners and calls go on", async () => {
  const first = await started();
  const a = clientOf(first);
  const b = clientOf(first);
  await a.connect();
  await b.connect();
  const before = a.sessionId;
  assert.match(String(before), /^[0-9]+$/);
  const kinds = [[], []];
  a.addEventListener("keychange", (e) => kinds[0].push(e.detail.kind));
  a.addEventListener("keychange", (e) => kinds[1].push(e.detail.kind));
  const lost = collectEvents(a, "sessionlost", 1, 60000);
  const reopened = collectEvents(a, "open", 1, 60000);
  const closed = nextEvent(a, "close");

  // A session's id is the second it was made in, so a host back within that
  // second would hand b's new session the same id as a's old one and know it.
  while (Math.floor(Date.now() / 1000) <= Number(before)) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(await first.stop(), 0);
  const { detail } = await closed;
  assert.deepEqual([detail.code, detail.reconnecting], [1001, true]);
  assert.match(detail.explanation, /host going away/);
  await assert.rejects(a.call("SOF_GetVersion"), { code: "closed", closeCode: 1001 });

  await started({ port: first.port });
  await reopened.done;
  await lost.done;
  assert.equal(a.connected, true);
  assert.notEqual(a.sessionId, null);

  // b reconnects too; a key event reaches both of a's listeners again.
  await (b.connected ? Promise.resolve() : nextEvent(b, "open", 60000));
  const heard = collectEvents(b, "keychange", 1);
  assert.equal(await a.call("Demo_SimulateKey", 1), true);
  await heard.done;
  await (kinds[1].length ? Promise.resolve() : nextEvent(a, "keychange"));
  assert.deepEqual(kinds, [["insert"], ["insert"]]);
  assert.equal(await a.call("SOF_GetPinRetryCount", "nobody"), -1);
});
