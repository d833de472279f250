// A failed call against an empty result, with the real host under Wine: a
// COM.idl that lists methods the demo component lacks makes the module's call
// fail for real (the name look-up fails), and the reply carries an empty
// "retVal" whatever the declared result.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "../web/zelkapp.js";
import { Host, memoryStorage, socketWithOrigin, workdirWith } from "./hosted.mjs";

let host;
let client;

before(async () => {
  host = await Host.start({
    workdir: workdirWith([
      "        [id(13)] HRESULT Demo_Lacking_Long([out, retval] LONG* n);",
      "        [id(14)] HRESULT Demo_Lacking_Short([in] SHORT s, [out, retval] SHORT* n);",
      "        [id(15)] HRESULT Demo_Lacking_Flag([out, retval] VARIANT_BOOL* ok);",
      "        [id(16)] HRESULT Demo_Lacking_Text([in] BSTR s, [out, retval] BSTR* text);",
    ]),
  });
  client = await connect({
    url: host.url, WebSocket: socketWithOrigin(host.origin).Socket, storage: memoryStorage(),
  });
});
after(async () => {
  client?.close();
  if (host) assert.equal(await host.stop(), 0);
});

const rows = [
  { name: "LONG result", call: ["Demo_Lacking_Long"], code: "call_failed" },
  { name: "SHORT result", call: ["Demo_Lacking_Short", 1], code: "call_failed" },
  { name: "VARIANT_BOOL result", call: ["Demo_Lacking_Flag"], code: "call_failed" },
  // An empty text is a result the page cannot tell from a failure.
  { name: "BSTR result of a failed call", call: ["Demo_Lacking_Text", "x"], value: "" },
  { name: "BSTR result that is empty", call: ["SOF_ExportUserCert", "nobody"], value: "" },
  { name: "BSTR result that is not", call: ["SOF_ExportUserCert", "DEMO0001"], nonEmpty: true },
  { name: "LONG result of a call that works", call: ["SOF_GetPinRetryCount", "nobody"], value: -1 },
];
for (const row of rows) {
  test(`a call that fails is told from an empty result where the type allows: ${row.name}`, async () => {
    assert.ok(client.catalogue.has(row.call[0]), "listed in COM.idl");
    let value;
    let error;
    try {
      value = await client.call(...row.call);
    } catch (e) {
      error = e;
    }
    if (row.code) {
      assert.equal(error?.code, row.code, `resolved with ${JSON.stringify(value)}`);
      assert.equal(error.method, row.call[0]);
      assert.match(error.message, /empty result/);
    } else {
      assert.equal(error, undefined, String(error));
      if (row.nonEmpty) assert.ok(typeof value === "string" && value.length > 0);
      else assert.deepEqual(value, row.value);
    }
  });
}
