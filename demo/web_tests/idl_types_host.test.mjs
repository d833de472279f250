// client/idl-types.mjs against the host under Wine: for a COM.idl with lines
// that the catalogue's patterns read in surprising ways, the methods the
// generator types are exactly those the host's catalogue lists, with the same
// argument and result types and class.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { readIdl } from "../../client/idl-types.mjs";
import { ZelkappClient } from "../web/zelkapp.js";
import { Host, memoryStorage, socketWithOrigin, workdirWith } from "./hosted.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const OTHER_CLASS = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const LINES = [
  "        HRESULT Skips([in] VARIANT v, [in] BSTR s, [out, retval] LONG* r);",
  "        HRESULT Prefix([in] LONGLONG a, [in]BSTRING b, [out, retval] LONGLONG* r);",
  "        HRESULT InOut([in, out] BSTR* s, [out, retval] SHORT* r);",
  "        HRESULT Crlf([in] SHORT a, [out, retval] VARIANT_BOOL* r);\r",
  "        HRESULT Sign\u00e9([out, retval] LONG* r);",
  "        HRESULT " + "Split([in] BSTR s, ".padEnd(1015) + "[out, retval] LONG* r);",
  "        HRESULT SOF_GetVersion([in] BSTR again, [out, retval] BSTR* r);",
  "        HRESULT SOF_ListenUKey([in] LONG callback, [out, retval] LONG* r);",
  `        // uuid(${OTHER_CLASS})`,
  "        HRESULT Elsewhere([in] BSTR a, [in] SHORT b, [out, retval] BSTR* r);",
];
const START_UP = new Set(["SOF_ListenUKey", "SOF_EnableLoginWindow"]);

test("the generator's methods are the host's catalogue, for lines the patterns read oddly", async () => {
  const workdir = workdirWith(LINES);
  // The same text as workdirWith writes, as its bytes.
  const idl = readFileSync(join(here, "..", "COM.idl"), "utf8");
  const at = idl.indexOf("    };");
  const text = Buffer.from(idl.slice(0, at) + LINES.join("\n") + "\n" + idl.slice(at), "utf8").toString("latin1");
  const host = await Host.start({ workdir });
  const client = new ZelkappClient({
    url: host.url, WebSocket: socketWithOrigin(host.origin).Socket, storage: memoryStorage(), reconnect: false,
  });
  try {
    await client.connect();
    const fromHost = {};
    for (const [name, m] of client.catalogue) {
      if (!START_UP.has(name)) fromHost[name] = [m.clsid, m.params.map((p) => p.type), m.returns];
    }
    const generated = {};
    for (const [name, m] of readIdl(text)) generated[name] = [m.clsid, m.params.map((p) => p.type), m.returns];
    assert.deepEqual(generated, fromHost);
    // The rows that show the patterns at work are in both.
    assert.deepEqual(generated.Prefix?.slice(1), [["LONG", "BSTR"], "LONG"]);
    assert.deepEqual(generated.SOF_GetVersion?.slice(1), [["BSTR"], "BSTR"]);
    assert.equal(generated.Elsewhere?.[0], OTHER_CLASS);
    assert.equal("Split" in generated, false);
  } finally {
    client.close();
    assert.equal(await host.stop(), 0);
  }
});
