// A page's use of zelkapp.js as zelkapp.d.ts types it; types.test.mjs compiles
// it. Each @ts-expect-error line is a misuse the types must refuse.
import { ZelkappClient, ZelkappError, connect, explainCloseCode } from "../web/zelkapp.js";
import type { ZelkappMethod, ZelkappValue } from "../web/zelkapp.js";
import type { ZelkappStatus } from "../web/zelkapp.js";

export async function page(): Promise<void> {
  const client = await connect({ url: "ws://127.0.0.1:8780/", timeout: 5000, reconnect: true });
  const other = new ZelkappClient({ storage: sessionStorage, WebSocket });
  const version: ZelkappValue = await client.call("SOF_GetVersion");
  const ok = await client.callWithOptions("SOF_Login", ["DEMO0001", "123456"], { timeout: 1000 });
  const method: ZelkappMethod | undefined = client.catalogue.get("SOF_Login");
  const types: string[] = method ? method.params.map((p) => p.type) : [];
  const connected: boolean = client.connected && other.connected;
  const session: string | null = client.sessionId;
  client.addEventListener("keychange", (e) => {
    const kind: "insert" | "remove" | "unknown" = e.detail.kind;
    void kind;
  });
  client.addEventListener("close", (e) => void [e.detail.code, e.detail.explanation, e.detail.reconnecting]);
  client.addEventListener("sessionlost", (e) => void e.detail.url);
  client.addEventListener("reconnecting", (e) => void (e.detail.delay + 1));
  client.addEventListener("traffic", (e) => void (e.detail.direction === "out"));
  client.addEventListener("open", () => {});
  try {
    await client.call("SOF_SetSignMethod", 1);
  } catch (e) {
    if (e instanceof ZelkappError && e.code === "closed") void [e.closeCode, explainCloseCode(e.closeCode ?? 1006)];
    if (e instanceof ZelkappError && e.code === "bad_arguments") void e.method;
  }
  const permission: "granted" | "denied" | "prompt" | "unknown" = client.status().permission;
  new ZelkappClient({ permissions: navigator.permissions });
  new ZelkappClient({ permissions: null });
  try {
    await connect({ url: "ws://127.0.0.1:8780/" });
  } catch (e) {
    if (e instanceof ZelkappError && e.code === "blocked_by_browser") void e.permission;
  }
  void [version, ok, types, connected, session, permission];
  client.close();

  // This user's host among the ports of a machine shared by several users.
  const ranged = await connect({ url: "ws://127.0.0.1:8780/", ports: [8780, 8789], probeTimeout: 500 });
  const status: ZelkappStatus = ranged.status();
  const port: number | null = status.port;
  const tried: number[] = status.portsTried;
  void [port, tried];
  // @ts-expect-error: the range is [first, last], two numbers
  new ZelkappClient({ ports: 8780 });

  // @ts-expect-error: an argument is a string, a number or a boolean
  await client.call("SOF_Login", { user: "DEMO0001" });
  // @ts-expect-error: the timeout is a number of milliseconds
  new ZelkappClient({ timeout: "10 s" });
  // @ts-expect-error: no such option
  new ZelkappClient({ origin: "http://127.0.0.1:8780" });
  client.addEventListener("keychange", (e) => {
    // @ts-expect-error: the kinds are insert, remove and unknown
    void (e.detail.kind === "inserted");
  });
  try {
    await client.call("x");
  } catch (e) {
    // @ts-expect-error: no such error code
    if (e instanceof ZelkappError && e.code === "failed") void 0;
  }
  // @ts-expect-error: the permission states are granted, denied, prompt and unknown
  void (client.status().permission === "blocked");
  // @ts-expect-error: the catalogue is read from the host, not written
  client.catalogue = new Map();

  // The host's state, and a page loaded before the host started.
  const waiting = new ZelkappClient({ url: "ws://127.0.0.1:8780/" });
  waiting.addEventListener("reconnecting", (e) => void [e.detail.delay, e.detail.error?.message]);
  await waiting.connect({ retry: true });
  const state = waiting.status();
  const installed: boolean | null = state.componentRegistered;
  const hostVersion: string | null = state.hostVersion;
  const methods: number | null = state.methods;
  const problem: string | null = state.comIdlProblem;
  void [installed, hostVersion, methods, problem];
  try {
    await waiting.connect();
  } catch (e) {
    if (e instanceof ZelkappError && e.code === "unreachable") void (e.hostAnswers === true);
  }
  // @ts-expect-error: the host's version may not be known
  const known: string = state.hostVersion;
  // @ts-expect-error: retry is on or off
  void waiting.connect({ retry: "yes" });
  void known;
}
