// zelkapp.d.ts against zelkapp.js: the page's use in types_usage.ts compiles
// under strict checking, every misuse marked there is refused, and the module
// exports exactly what the declarations name, with the members they name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import * as zelkapp from "../web/zelkapp.js";

const here = dirname(fileURLToPath(import.meta.url));
const declarations = join(here, "..", "web", "zelkapp.d.ts");

function program(files) {
  return ts.createProgram(files, {
    strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ES2022,
    moduleResolution: ts.ModuleResolutionKind.Bundler, lib: ["lib.es2022.d.ts", "lib.dom.d.ts"],
    types: [],
  });
}

test("a page's use compiles, and each marked misuse is refused", () => {
  const p = program([join(here, "types_usage.ts")]);
  const problems = ts.getPreEmitDiagnostics(p).map((d) => {
    const where = d.file ? `${d.file.fileName}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : "";
    return `${where}: ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`;
  });
  // An unused @ts-expect-error is an error too, so a misuse the types let
  // through fails here.
  assert.deepEqual(problems, []);
});

test("the module exports what the declarations name, with the members they name", () => {
  const p = program([declarations]);
  const checker = p.getTypeChecker();
  const file = p.getSourceFile(declarations);
  const moduleSymbol = checker.getSymbolAtLocation(file);
  const values = checker.getExportsOfModule(moduleSymbol)
    .filter((s) => s.flags & (ts.SymbolFlags.Class | ts.SymbolFlags.Function))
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
