// zelkapp.d.ts against zelkapp.js: the page's use in types_usage.ts compiles
// under strict checking, every misuse marked there is refused, and the module
// exports exactly what the declarations name, with the members they name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import ts from "typescript";
import * as zelkapp from "../web/zelkapp.js";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const declarations = join(here, "..", "web", "zelkapp.d.ts");
const OPTIONS = {
  strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ES2022,
  moduleResolution: ts.ModuleResolutionKind.Bundler, lib: ["lib.es2022.d.ts", "lib.dom.d.ts"],
  types: [],
};

// extra: file name -> text, files the compiler sees beside the real ones.
function program(files, extra = {}) {
  const host = ts.createCompilerHost(OPTIONS);
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (name) => name in extra || fileExists.call(host, name);
  host.readFile = (name) => (name in extra ? extra[name] : readFile.call(host, name));
  host.getSourceFile = (name, version, ...rest) =>
    name in extra ? ts.createSourceFile(name, extra[name], version)
      : getSourceFile.call(host, name, version, ...rest);
  return ts.createProgram(files, OPTIONS, host);
}

function problemsOf(p) {
  return ts.getPreEmitDiagnostics(p).map((d) => {
    const where = d.file ? `${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : "";
    return `${where}: ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`;
  });
}

test("a page's use compiles, and each marked misuse is refused", () => {
  const problems = problemsOf(program([join(here, "types_usage.ts")]));
  // An unused @ts-expect-error is an error too, so a misuse the types let
  // through fails here.
  assert.deepEqual(problems, []);
});

test("with the methods idl-types.mjs writes from demo/COM.idl, each call is typed", () => {
  const generated = execFileSync(process.execPath, [
    join(root, "client", "idl-types.mjs"), join(root, "demo", "COM.idl"), "--name", "ComMethods",
  ], { encoding: "utf8" });
  const extra = { [join(here, "com_methods.d.ts")]: generated };
  const problems = problemsOf(program([join(here, "typed_usage.ts")], extra));
  assert.deepEqual(problems, []);
  // The same misuses compile with the untyped client, so the refusals above
  // are the generated types' doing.
  const untyped = generated.replace(/export interface ComMethods \{[^]*\}\n/,
                                    "export type ComMethods = import(\"../web/zelkapp.js\").ZelkappAnyMethods;\n");
  assert.notEqual(untyped, generated);
  const loose = problemsOf(program([join(here, "typed_usage.ts")], { [join(here, "com_methods.d.ts")]: untyped }));
  // All but the two misuses any client refuses (a boolean taken for a text
  // result, an option of the wrong type).
  const letThrough = loose.filter((p) => /Unused '@ts-expect-error'/.test(p));
  assert.equal(letThrough.length, 7, loose.join("\n"));
});

test("the module exports what the declarations name, with the members they name", () => {
  const p = program([declarations]);
  const checker = p.getTypeChecker();
  const file = p.getSourceFile(declarations);
  const moduleSymbol = checker.getSymbolAtLocation(file);
  const values = checker.getExportsOfModule(moduleSymbol)
    .filter((s) => s.flags & (ts.SymbolFlags.Class | ts.SymbolFlags.Function | ts.SymbolFlags.Variable))
    .map((s) => s.name).sort();
  assert.deepEqual(values, Object.keys(zelkapp).sort());

  const declared = (name) => {
    const symbol = checker.getExportsOfModule(moduleSymbol).find((s) => s.name === name);
    const type = checker.getDeclaredTypeOfSymbol(symbol);
    // Its own members, not those of Error or EventTarget.
    return checker.getPropertiesOfType(type)
      .filter((s) => s.declarations?.some((d) => d.parent?.name?.text === name))
      .map((s) => s.name);
  };
  const client = new zelkapp.ZelkappClient({ WebSocket: class {} });
  for (const name of declared("ZelkappClient")) {
    assert.ok(name in client, `ZelkappClient lacks ${name}`);
  }
  const own = Object.getOwnPropertyNames(zelkapp.ZelkappClient.prototype).filter((n) => n !== "constructor");
  for (const name of own) assert.ok(declared("ZelkappClient").includes(name), `${name} is not declared`);
  const error = new zelkapp.ZelkappError("closed", "m", { method: "f", closeCode: 1006, permission: "denied", hostAnswers: false });
  for (const name of declared("ZelkappError")) assert.ok(name in error, `ZelkappError lacks ${name}`);
});
