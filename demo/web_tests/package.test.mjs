// The client's npm package (client/): `npm pack` holds exactly the files its
// package.json names, the version is the client's VERSION, and a project that
// unpacks it gets by the package's name the same exports as demo/web/zelkapp.js,
// from the ES module and from the IIFE build, with the types (and the methods
// idl-types.mjs writes) under `tsc --strict`.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createPrivateKey, sign, webcrypto } from "node:crypto";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import ts from "typescript";
import * as source from "../web/zelkapp.js";
import { packedClient, root } from "./packed.mjs";

let packed = null;
before(async () => {
  packed = await packedClient();
});
after(() => {
  if (packed) rmSync(packed.project, { recursive: true, force: true });
});

const testdata = join(root, "demo", "browser", "testdata");
const certificate = readFileSync(join(testdata, "p256_cert.der")).toString("base64");
const key = createPrivateKey(readFileSync(join(testdata, "p256_key.pem")));
const signature = (text) =>
  sign("sha256", Buffer.from(text, "utf8"), { key, dsaEncoding: "ieee-p1363" }).toString("base64");

test("the package file holds the files package.json names, and its fields", () => {
  const manifest = JSON.parse(readFileSync(join(packed.installed, "package.json"), "utf8"));
  assert.deepEqual(packed.pack.files.map((f) => f.path).sort(),
                   [...manifest.files, "package.json"].sort());
  assert.equal(manifest.name, "zelkapp-client");
  assert.equal(manifest.version, source.VERSION);
  assert.equal(packed.pack.filename, `zelkapp-client-${source.VERSION}.tgz`);
  assert.equal(manifest.types, "./zelkapp.d.ts");
  assert.deepEqual(manifest.exports["."], { types: "./zelkapp.d.ts", default: "./zelkapp.js" });
  assert.equal(typeof manifest.license, "string");
  for (const target of [manifest.exports["./iife"], manifest.exports["./idl-types"], manifest.bin["zelkapp-idl-types"]]) {
    assert.ok(manifest.files.includes(target.replace(/^\.\//, "")), target);
  }
  // The declarations are the client's own, unchanged.
  assert.equal(readFileSync(join(packed.installed, "zelkapp.d.ts"), "utf8"),
               readFileSync(join(root, "demo", "web", "zelkapp.d.ts"), "utf8"));
});

test("a project imports the ES module by the package's name: the client's exports, one file", () => {
  const script = `import * as z from "zelkapp-client";
    const text = "Zahlung 100 € an 山田";
    const valid = await z.verifySignature(${JSON.stringify(certificate)}, text, ${JSON.stringify(signature("Zahlung 100 € an 山田"))});
    const other = await z.verifySignature(${JSON.stringify(certificate)}, text + ".", ${JSON.stringify(signature("Zahlung 100 € an 山田"))});
    const client = new z.ZelkappClient({ WebSocket: class {} });
    console.log(JSON.stringify({ names: Object.keys(z).sort(), version: z.VERSION, valid, other,
                                 status: client.status().version, closeCode: z.explainCloseCode(1009) }));`;
  const got = JSON.parse(execFileSync(process.execPath, ["--input-type=module", "-e", script],
                                      { cwd: packed.project, encoding: "utf8" }));
  assert.deepEqual(got, {
    names: Object.keys(source).sort(), version: source.VERSION, valid: true, other: false,
    status: source.VERSION, closeCode: source.explainCloseCode(1009),
  });
  // Bundled: the ES module imports nothing, so a page needs it alone.
  assert.doesNotMatch(readFileSync(join(packed.installed, "zelkapp.js"), "utf8"), /^\s*import\s/m);
});

test("the IIFE build sets the global Zelkapp, with the same exports, in a page without modules", async () => {
  const code = readFileSync(join(packed.installed, "zelkapp.iife.js"), "utf8");
  const page = vm.createContext({
    EventTarget, Event, CustomEvent, TextEncoder, URL, AbortController, atob, setTimeout, clearTimeout,
    crypto: webcrypto,
  });
  vm.runInContext(code, page, { filename: "zelkapp.iife.js" });
  const Zelkapp = vm.runInContext("Zelkapp", page);
  assert.deepEqual(Object.keys(Zelkapp).sort(), Object.keys(source).sort());
  assert.equal(Zelkapp.VERSION, source.VERSION);
  const text = "Zahlung 100 € an 山田";
  assert.equal(await Zelkapp.verifySignature(certificate, text, signature(text)), true);
  const e = await Zelkapp.verifySignature("x", text, signature(text)).catch((error) => error);
  assert.equal(e.code, "cannot_verify");
});

test("a TypeScript project gets the package's types and its methods typed from COM.idl", () => {
  const generated = execFileSync(process.execPath, [
    join(packed.installed, "idl-types.mjs"), join(root, "demo", "COM.idl"), "--name", "ComMethods",
  ], { encoding: "utf8" });
  writeFileSync(join(packed.project, "com-methods.d.ts"), generated);
  const page = join(packed.project, "page.ts");
  writeFileSync(page, `import { connect, verifySignature, VERSION } from "zelkapp-client";
import type { ComMethods } from "./com-methods.js";
export async function sign(text: string): Promise<boolean> {
  const client = await connect<ComMethods>();
  const signature: string = await client.callWithOptions("SOF_SignData", ["DEMO0001", text], { emptyIsFailure: true });
  const certificate: string = await client.call("SOF_ExportUserCert", "DEMO0001");
  // @ts-expect-error: SOF_Login takes the user and the PIN as text
  await client.call("SOF_Login", "DEMO0001", 123456);
  const version: string = VERSION + client.status().version;
  void version;
  return verifySignature(certificate, text, signature);
}
`);
  const program = ts.createProgram([page], {
    strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler, lib: ["lib.es2022.d.ts", "lib.dom.d.ts"], types: [],
  });
  const problems = ts.getPreEmitDiagnostics(program).map(
    (d) => `${d.file?.fileName ?? ""}: ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`);
  assert.deepEqual(problems, []);
  // The types came from the package (not from the source tree).
  const from = program.getSourceFiles().map((f) => f.fileName).find((f) => f.endsWith("zelkapp.d.ts"));
  assert.equal(from, join(packed.installed, "zelkapp.d.ts"));
});
