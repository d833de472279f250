// The client finds this user's host among the ports with the real host under
// Wine: the first port of the range is held by a program that closes each
// connection unanswered (as another user's host refuses), the second by one
// that accepts and says nothing, and the host, started on the same range, takes
// the third. The client asks /health as a page of an allowed origin would, its
// fetch keeping the answer from the script unless it names the page's origin,
// as a browser does.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { VERSION, ZelkappClient } from "../web/zelkapp.js";
import { Host, heldRange, memoryStorage, rejection, socketWithOrigin } from "./hosted.mjs";

const PAGE = "https://app.example.test";

let host;
let held;

// fetch as a browser applies it for a page of origin: the Origin header sent,
// and an answer that does not name the origin kept from the script.
function fetchAsPage(origin) {
  return async (url, init) => {
    const response = await fetch(url, Object.assign({}, init, { headers: { Origin: origin } }));
    if (response.headers.get("access-control-allow-origin") !== origin) {
      throw new TypeError("Failed to fetch (no CORS answer for " + origin + ")");
    }
    return response;
  };
}

let first;
before(async () => {
  held = await heldRange();
  first = held.first;
  host = await Host.start({ port: first, args: ["--ports", "3", "--allow-origin", PAGE] });
});
after(async () => {
  held?.close();
  if (host) assert.equal(await host.stop(), 0);
});

test("the host takes the first free port of its range and says which were taken", () => {
  assert.equal(host.port, first + 2, host.log);
  assert.match(host.log, new RegExp(`ports: ${first} to ${first + 2} \\(ports = 3\\): ` +
                                    `listening on ${first + 2}; taken: ${first}, ${first + 1}`));
});

test("the client passes over the refusing and the silent port and connects to the host", async () => {
  const client = new ZelkappClient({
    url: `ws://127.0.0.1:${first}/`, ports: [first, first + 2], probeTimeout: 2000,
    fetch: fetchAsPage(PAGE), WebSocket: socketWithOrigin(PAGE).Socket, storage: memoryStorage(),
    reconnect: false,
  });
  try {
    await client.connect();
    const health = await (await fetch(`http://127.0.0.1:${first + 2}/health`)).json();
    assert.deepEqual(client.status(), {
      url: `ws://127.0.0.1:${first + 2}/`, connected: true, port: first + 2,
      portsTried: [first, first + 1, first + 2], permission: "unknown",
      version: VERSION,
      // The host's state, from the /health the search found it by.
      hostVersion: health.version, componentRegistered: true, methods: health.com_idl_methods,
      comIdlProblem: "",
    });
    assert.equal(typeof await client.call("SOF_GetVersion"), "string");
  } finally {
    client.close();
  }
});

test("a page of an origin the host does not allow finds no host, and is told which ports", async () => {
  const foreign = "https://evil.example";
  const client = new ZelkappClient({
    url: `ws://127.0.0.1:${first}/`, ports: [first, first + 2], probeTimeout: 2000,
    fetch: fetchAsPage(foreign), WebSocket: socketWithOrigin(foreign).Socket,
    storage: memoryStorage(), reconnect: false,
  });
  const error = await rejection(client.connect());
  assert.equal(error.code, "unreachable");
  assert.match(error.message, new RegExp(`\\(${first}, ${first + 1}, ${first + 2}\\)`));
});
