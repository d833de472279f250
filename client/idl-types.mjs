#!/usr/bin/env node
// idl-types.mjs: writes TypeScript declarations of a component's methods from
// its COM.idl, so that a page's calls are checked against the catalogue the
// host reads from the same file:
//
//   node idl-types.mjs COM.idl [--name ComMethods] [--out com-methods.d.ts]
//
//   import type { ComMethods } from "./com-methods.js";
//   const client = await connect<ComMethods>();
//   const signature = await client.call("SOF_SignData", "DEMO0001", text);  // string
//
// Owner: whoever runs it; plain functions without state, so no lock.
//
// The host does not parse the file as a grammar. It searches each line (read
// as Windows reads text: CR LF is a line feed, Ctrl-Z ends the file, a line is
// taken in pieces of at most 1023 bytes) with four patterns: a class
// identifier, which applies to the methods below it; "HRESULT name"; every
// "[in...] TYPE"; and the first "[out...] TYPE", without which the line is no
// method. Only BSTR, LONG, SHORT and VARIANT_BOOL count. The same patterns
// are used here, so the declarations list exactly the methods a page can call.

import { readFileSync, realpathSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const PIECE_BYTES = 1023;
const CTRL_Z = "\x1a";
// White space as the host's patterns read it, in the classic "C" locale.
const S = "[ \\t\\n\\v\\f\\r]";
const TYPE = "(BSTR|LONG|SHORT|VARIANT_BOOL)";
const CLASS_ID = /([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{12})/;
const METHOD = /HRESULT[ \t\n\v\f\r]+([A-Za-z0-9_]+)/;
// The host's "[in.*?\]\s*?TYPE", and what may name the argument after it.
const IN_PARAM = new RegExp(`\\[in.*?\\]${S}*?${TYPE}(${S}*\\*?${S}*([A-Za-z_][A-Za-z0-9_]*))?`, "gs");
const OUT_PARAM = new RegExp(`\\[out.*?\\]${S}*?${TYPE}`, "s");

// The names only the module's start-up calls; a request naming one is answered
// like a method the catalogue lacks.
const START_UP_METHODS = new Set(["SOF_ListenUKey", "SOF_EnableLoginWindow"]);

/** The TypeScript type a page passes and gets back for each declared type, as the client converts. */
export const TS_TYPES = { BSTR: "string", LONG: "number", SHORT: "number", VARIANT_BOOL: "boolean" };

// The pieces the host searches, from the file's bytes as latin1 text (one
// character per byte, so the pieces are cut where the host cuts them).
function pieces(text) {
  const end = text.indexOf(CTRL_Z);
  const body = (end >= 0 ? text.slice(0, end) : text).replace(/\r\n/g, "\n");
  const out = [];
  for (const line of body.split(/(?<=\n)/)) {
    for (let at = 0; at < line.length; at += PIECE_BYTES) {
      const piece = line.slice(at, at + PIECE_BYTES);
      const nul = piece.indexOf("\0");  // a NUL byte ends the text of its piece
      out.push(nul >= 0 ? piece.slice(0, nul) : piece);
    }
  }
  return out;
}

/**
 * The methods a COM.idl gives pages, as the host reads them: name ->
 * { name, clsid, returns, params: [{ type, name }], line }. `text` holds the
 * file's bytes, one character per byte (a Buffer read as "latin1").
 */
export function readIdl(text) {
  const methods = new Map();
  let clsid = "";
  pieces(text).forEach((piece, index) => {
    const id = CLASS_ID.exec(piece);
    if (id) {
      clsid = id[0];
      return;
    }
    if (clsid === "") return;
    const method = METHOD.exec(piece);
    if (!method) return;
    const out = OUT_PARAM.exec(piece);
    if (!out) return;
    const params = [...piece.matchAll(IN_PARAM)].map((m) => ({ type: m[1], name: m[3] || "" }));
    // A later line of the same name replaces the earlier one, as in the host.
    methods.delete(method[1]);
    methods.set(method[1], { name: method[1], clsid, returns: out[1], params, piece: index + 1 });
  });
  for (const name of START_UP_METHODS) methods.delete(name);
  return methods;
}

const RESERVED = new Set(("break case catch class const continue debugger default delete do else enum " +
  "export extends false finally for function if import in instanceof new null return super switch " +
  "this throw true try typeof var void while with").split(" "));

// Tuple labels: COM.idl's argument names where every argument has a usable
// one (a tuple labels all its members or none), else arg1, arg2, ...
function labels(params) {
  const names = params.map((p) => p.name);
  const usable = names.every((n) => n !== "" && !RESERVED.has(n)) && new Set(names).size === names.length;
  return usable ? names : names.map((_, i) => "arg" + (i + 1));
}

/** The text of a .d.ts declaring `name` as a map from each method to its arguments and result. */
export function declarations(methods, { name = "ComMethods", source = "COM.idl" } = {}) {
  if (!/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name)) throw new Error(`${name} is no TypeScript name`);
  const lines = [
    `// ${name}: the methods of ${source.replace(/[\r\n]/g, " ")}, written by idl-types.mjs; run it again`,
    "// after the file changes. For ZelkappClient<" + name + ">, from connect<" + name + ">().",
    "",
    `export interface ${name} {`,
  ];
  for (const m of [...methods.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
    const names = labels(m.params);
    const args = m.params.map((p, i) => `${names[i]}: ${TS_TYPES[p.type]}`).join(", ");
    const idl = m.params.map((p, i) => `${p.type} ${names[i]}`).join(", ");
    lines.push(`  /** ${m.name}(${idl}): ${m.returns}; class ${m.clsid} */`);
    lines.push(`  ${m.name}: { args: [${args}]; returns: ${TS_TYPES[m.returns]}; };`);
  }
  lines.push("}", "");
  return lines.join("\n");
}

function usage() {
  return "usage: idl-types.mjs COM.idl [--name ComMethods] [--out FILE.d.ts]";
}

function main(argv) {
  let input = null;
  let out = null;
  let name = "ComMethods";
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--name" && i + 1 < argv.length) name = argv[++i];
    else if (argv[i] === "--out" && i + 1 < argv.length) out = argv[++i];
    else if (input === null && !argv[i].startsWith("--")) input = argv[i];
    else throw new Error(usage());
  }
  if (input === null) throw new Error(usage());
  const methods = readIdl(readFileSync(input, "latin1"));
  if (methods.size === 0) throw new Error(`${input}: no method a page can call (see the README's method catalogue)`);
  const text = declarations(methods, { name, source: input.split(/[\\/]/).pop() });
  if (out === null) process.stdout.write(text);
  else writeFileSync(out, text);
}

// Run as a program (also through an npm bin link), not imported.
if (process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`idl-types.mjs: ${e.message}\n`);
    process.exit(1);
  }
}
