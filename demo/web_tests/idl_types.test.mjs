// client/idl-types.mjs: it reads a COM.idl as the host's catalogue does (the
// rows follow those of bridge/idl_reader_test.cpp), leaves out what a page
// cannot call, and writes declarations that name each argument.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { declarations, readIdl } from "../../client/idl-types.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const generator = join(here, "..", "..", "client", "idl-types.mjs");
const U = "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D";
const V = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// name -> "clsid returns(in types)", as compact as the rows' expectations.
function summary(text) {
  return Object.fromEntries([...readIdl(text).values()].map(
    (m) => [m.name, `${m.clsid === U ? "U" : m.clsid === V ? "V" : m.clsid} ${m.returns}(${m.params.map((p) => p.type).join(",")})`]));
}

const cases = [
  ["a method above the first class identifier",
   `HRESULT Early([out, retval] LONG* r);\nuuid(${U})\nHRESULT Late([out, retval] LONG* r);\n`,
   { Late: "U LONG()" }],
  ["methods without a result marker are none",
   `uuid(${U})\nHRESULT Reset();\nHRESULT Flush([in] LONG how);\nHRESULT IsReady([out, retval] VARIANT_BOOL* ok);\n`,
   { IsReady: "U VARIANT_BOOL()" }],
  ["a class identifier line that holds HRESULT, and the first identifier on it",
   `uuid(${U})\n[uuid(${V})] HRESULT Inline([out, retval] LONG* r); uuid(${U})\nHRESULT After([out, retval] SHORT* r);\n`,
   { After: "V SHORT()" }],
  ["a name given twice: the later line wins entirely",
   `uuid(${U})\nHRESULT Twice([in] BSTR a, [in] BSTR b, [out, retval] BSTR* r);\nuuid(${V})\n` +
     "HRESULT Twice([in] SHORT a, [out, retval] VARIANT_BOOL* r);\n",
   { Twice: "V VARIANT_BOOL(SHORT)" }],
  ["a 1023-byte split between HRESULT and its result marker",
   `uuid(${U})\n` + "HRESULT Split([in] BSTR s, ".padEnd(1023) + "[out, retval] LONG* r);\n" +
     "HRESULT Whole([out, retval] LONG* r);\n",
   { Whole: "U LONG()" }],
  ["each piece of a long line is a line, and an identifier split by it counts for nothing",
   `uuid(${U})\n` + " ".repeat(1003) + V + " HRESULT Tail([out, retval] BSTR* r);\n",
   { Tail: "U BSTR()" }],
  ["lower-case hresult and lower-case identifiers are not read",
   `uuid(1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d) HRESULT None([out, retval] LONG* r);\nuuid(${U})\n` +
     "hresult Lower([out, retval] LONG* r);\n",
   {}],
  ["an argument of another type is passed over up to the next type word",
   `uuid(${U})\nHRESULT Skips([in] VARIANT v, [in] BSTR s, [out, retval] LONG* r);\n` +
     "HRESULT Takes([in] VARIANT v, [out, retval] LONG* r);\n",
   { Skips: "U LONG(BSTR)", Takes: "U LONG(LONG)" }],
  ["[in, out] marks an argument, never the result; type words match as prefixes",
   `uuid(${U})\nHRESULT InOut([in, out] BSTR* s, [out, retval] SHORT* r);\n` +
     "HRESULT Prefix([in] LONGLONG a, [in]BSTRING b, [out, retval] LONGLONG* r);\n",
   { InOut: "U SHORT(BSTR)", Prefix: "U LONG(LONG,BSTR)" }],
  ["CR LF line ends, and Ctrl-Z ends the file",
   `uuid(${U})\r\nHRESULT Kept([in] BSTR a,\r [out, retval] LONG* r);\r\n\x1a\r\nHRESULT Dropped([out, retval] LONG* r);\r\n`,
   { Kept: "U LONG(BSTR)" }],
  ["bytes above 0x7F are neither word characters nor white space; NUL ends a line",
   `uuid(${U})\nHRESULT Sign\xe9([out, retval] LONG* r);\nHRESULT\xa0NoBreak([out, retval] LONG* r);\n` +
     "HRESULT Cut(\0[out, retval] LONG* r);\nHRESULT Next([out, retval] LONG* r);\n",
   { Sign: "U LONG()", Next: "U LONG()" }],
  ["the methods only start-up calls are left out, whatever the file says",
   `uuid(${U})\nHRESULT SOF_ListenUKey([in] LONG c, [out, retval] LONG* r);\n` +
     "HRESULT SOF_EnableLoginWindow([in] LONG e, [out, retval] LONG* r);\nHRESULT Kept([out, retval] LONG* r);\n",
   { Kept: "U LONG()" }],
  ["an empty file", "", {}],
];

test("reads each text as the host's catalogue does", () => {
  for (const [name, text, expected] of cases) assert.deepEqual(summary(text), expected, name);
});

test("names the arguments as COM.idl does where it can, else arg1, arg2, ...", () => {
  const text = `uuid(${U})\n` +
    "HRESULT Named([in] BSTR user_id, [in] SHORT *count, [out, retval] BSTR* r);\n" +
    "HRESULT Reserved([in] BSTR new, [in] LONG b, [out, retval] LONG* r);\n" +
    "HRESULT Twice([in] BSTR a, [in] BSTR a, [out, retval] VARIANT_BOOL* r);\n";
  const d = declarations(readIdl(text), { name: "Methods" });
  assert.match(d, /^export interface Methods \{$/m);
  assert.match(d, /^ {2}Named: \{ args: \[user_id: string, count: number\]; returns: string; \};$/m);
  assert.match(d, /^ {2}Reserved: \{ args: \[arg1: string, arg2: number\]; returns: number; \};$/m);
  assert.match(d, /^ {2}Twice: \{ args: \[arg1: string, arg2: string\]; returns: boolean; \};$/m);
  assert.throws(() => declarations(readIdl(text), { name: "no name" }), /no TypeScript name/);
});

test("as a program: writes the file, and says what is wrong with a file it cannot use", () => {
  const dir = mkdtempSync(join(tmpdir(), "idl-types-"));
  try {
    const idl = join(dir, "COM.idl");
    writeFileSync(idl, `uuid(${U})\nHRESULT Get([in] SHORT s, [out, retval] LONG* r);\n`);
    const out = join(dir, "methods.d.ts");
    const ok = spawnSync(process.execPath, [generator, idl, "--name", "Mine", "--out", out], { encoding: "utf8" });
    assert.equal(ok.status, 0, ok.stderr);
    assert.match(readFileSync(out, "utf8"), /export interface Mine \{\n.*\n {2}Get: \{ args: \[s: number\]; returns: number; \};\n\}/);

    const rows = [
      ["a missing file", [join(dir, "missing.idl")], /ENOENT/],
      ["a file without methods", [out], /no method a page can call/],
      ["no file named", [], /usage: idl-types\.mjs/],
      ["an unknown option", [idl, "--names", "X"], /usage: idl-types\.mjs/],
    ];
    for (const [name, args, message] of rows) {
      const r = spawnSync(process.execPath, [generator, ...args], { encoding: "utf8" });
      assert.equal(r.status, 1, name);
      assert.match(r.stderr, message, name);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
