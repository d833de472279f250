// The browser's local network permission as the client asks it, with a
// stand-in for navigator.permissions and for the host (fake_socket.mjs): what
// status() reports, and when a failed connection is the browser's refusal
// (blocked_by_browser) rather than a host that is not there (unreachable).
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { ZelkappClient } from "../web/zelkapp.js";
import { fakeHost } from "./fake_socket.mjs";
import { memoryStorage } from "./hosted.mjs";

// navigator.permissions as a browser gives it: states[name] lists the states
// that name's queries answer in turn (the last repeats); a name not there
// rejects with TypeError, as browsers do for names they do not know.
function fakePermissions(states, { hang = false, throwAtOnce = false } = {}) {
  const queried = [];
  return {
    queried,
    query(descriptor) {
      queried.push(descriptor.name);
      if (throwAtOnce) throw new TypeError("query is not available here");
      if (hang) return new Promise(() => {});
      const list = states[descriptor.name];
      if (!list) {
        return Promise.reject(new TypeError(`'${descriptor.name}' is not a valid PermissionName`));
      }
      return Promise.resolve({ state: list.length > 1 ? list.shift() : list[0] });
    },
  };
}

// Nothing answers /health: these cases are the browser's, not the host's state.
const noHealth = () => Promise.reject(new TypeError("Failed to fetch"));

const BLOCKED_SAYS = [/site settings/, /LoopbackNetworkAllowedForUrls/, /LocalNetworkAccessAllowedForUrls/,
                      /allow="loopback-network; local-network-access"/];

const pageAt = (hostname) => ({ hostname, origin: `https://${hostname}` });
const PUBLIC_PAGE = pageAt("app.example.com");
const LOOPBACK_PAGE = pageAt("127.0.0.1");

const rows = [
  { name: "no Permissions API", permissions: null, page: PUBLIC_PAGE,
    refuse: true, code: "unreachable", permission: "unknown", queried: [] },
  { name: "no Permissions API, connecting", permissions: null, page: PUBLIC_PAGE,
    permission: "unknown", queried: [] },
  { name: "a browser that knows no name", permissions: fakePermissions({}), page: PUBLIC_PAGE,
    refuse: true, code: "unreachable", permission: "unknown",
    queried: ["loopback-network", "local-network-access"] },
  { name: "a query that throws at once", permissions: fakePermissions({}, { throwAtOnce: true }),
    page: PUBLIC_PAGE, refuse: true, code: "unreachable", permission: "unknown",
    queried: ["loopback-network", "local-network-access"] },
  { name: "a query that never settles", permissions: fakePermissions({}, { hang: true }),
    page: PUBLIC_PAGE, permission: "unknown", queried: ["loopback-network", "local-network-access"] },
  { name: "only the older name known", permissions: fakePermissions({ "local-network-access": ["granted"] }),
    page: PUBLIC_PAGE, permission: "granted", queried: ["loopback-network", "local-network-access"] },
  { name: "granted", permissions: fakePermissions({ "loopback-network": ["granted"] }),
    page: PUBLIC_PAGE, permission: "granted", queried: ["loopback-network"] },
  { name: "granted, and no host there", permissions: fakePermissions({ "loopback-network": ["granted"] }),
    page: PUBLIC_PAGE, refuse: true, code: "unreachable", permission: "granted", queried: ["loopback-network"] },
  { name: "denied", permissions: fakePermissions({ "loopback-network": ["denied"] }),
    page: PUBLIC_PAGE, refuse: true, code: "blocked_by_browser", permission: "denied",
    says: [/permission is denied/, ...BLOCKED_SAYS], queried: ["loopback-network", "loopback-network"] },
  { name: "prompt, then refused at the prompt",
    permissions: fakePermissions({ "loopback-network": ["prompt", "denied"] }),
    page: PUBLIC_PAGE, refuse: true, code: "blocked_by_browser", permission: "denied",
    says: [/permission is denied/, ...BLOCKED_SAYS], queried: ["loopback-network", "loopback-network"] },
  { name: "prompt, then the connection fails unanswered",
    permissions: fakePermissions({ "loopback-network": ["prompt"] }),
    page: PUBLIC_PAGE, refuse: true, code: "blocked_by_browser", permission: "prompt",
    says: [/has not been allowed/, /unless no host is running/, ...BLOCKED_SAYS],
    queried: ["loopback-network", "loopback-network"] },
  { name: "prompt, then allowed at the prompt",
    permissions: fakePermissions({ "loopback-network": ["prompt", "granted"] }),
    page: PUBLIC_PAGE, permission: "granted", queried: ["loopback-network", "loopback-network"] },
  { name: "prompt, then the connection fails after all, allowed",
    permissions: fakePermissions({ "loopback-network": ["prompt", "granted"] }),
    page: PUBLIC_PAGE, refuse: true, code: "unreachable", permission: "granted",
    queried: ["loopback-network", "loopback-network"] },
  // The browser does not gate a page on this machine, whatever it says.
  { name: "denied on a page of this machine", permissions: fakePermissions({ "loopback-network": ["denied"] }),
    page: LOOPBACK_PAGE, refuse: true, code: "unreachable", permission: "denied", queried: ["loopback-network"] },
  { name: "prompt outside a browser", permissions: fakePermissions({ "loopback-network": ["prompt"] }),
    page: undefined, refuse: true, code: "unreachable", permission: "prompt", queried: ["loopback-network"] },
  { name: "a host on the local network asks for local-network",
    url: "ws://192.168.1.20:8780/", permissions: fakePermissions({ "local-network": ["denied"] }),
    page: PUBLIC_PAGE, refuse: true, code: "blocked_by_browser", permission: "denied",
    queried: ["local-network", "local-network"] },
  { name: "an address that is no WebSocket address", url: "http://127.0.0.1:8780/",
    permissions: fakePermissions({ "loopback-network": ["prompt"] }), badAddress: true,
    page: PUBLIC_PAGE, code: "unreachable", permission: "prompt", says: [/is not a WebSocket address/],
    queried: ["loopback-network"] },
];

let client = null;
const hadLocation = Object.hasOwn(globalThis, "location");
const savedLocation = globalThis.location;
afterEach(() => {
  client?.close();
  client = null;
  if (hadLocation) globalThis.location = savedLocation;
  else delete globalThis.location;
});

for (const row of rows) {
  test(`the local network permission: ${row.name}`, async () => {
    if (row.page === undefined) delete globalThis.location;
    else globalThis.location = row.page;
    const host = fakeHost({ refuse: row.refuse === true });
    const Socket = row.badAddress
      ? class { constructor() { throw new SyntaxError("The URL's scheme must be either 'ws' or 'wss'"); } }
      : host.Socket;
    client = new ZelkappClient({
      url: row.url, WebSocket: Socket, storage: memoryStorage(), reconnect: false, permissions: row.permissions,
      fetch: noHealth,
    });
    assert.equal(client.status().permission, "unknown", "before connect()");
    let error = null;
    try {
      await client.connect();
    } catch (e) {
      error = e;
    }
    if (row.code) {
      assert.equal(error?.code, row.code, String(error));
      for (const pattern of row.says ?? []) assert.match(error.message, pattern);
      if (row.code === "blocked_by_browser") assert.equal(error.permission, row.permission);
    } else {
      assert.equal(error, null, String(error));
    }
    const status = client.status();
    assert.equal(status.permission, row.permission);
    assert.equal(status.connected, !row.code);
    // The browser decides: the client tries the connection whatever the state.
    if (!row.badAddress) assert.equal(host.attempts, 1);
    assert.deepEqual(row.permissions?.queried ?? [], row.queried);
  });
}

test("close() while the permission is asked opens no connection", async () => {
  globalThis.location = PUBLIC_PAGE;
  const host = fakeHost();
  const permissions = fakePermissions({ "loopback-network": ["prompt"] });
  client = new ZelkappClient({
    WebSocket: host.Socket, storage: memoryStorage(), reconnect: false, permissions, fetch: noHealth,
  });
  const connecting = client.connect();
  client.close();
  await assert.rejects(connecting, (e) => e.code === "closed");
  assert.equal(host.attempts, 0);
});
