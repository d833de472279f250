#!/usr/bin/env node
// build.mjs: makes the client's npm package folder from the client the host
// serves (demo/web/zelkapp.js with certificate.js, and zelkapp.d.ts):
//
//   node client/build.mjs [FOLDER]      default build/client-package
//   npm pack build/client-package       the package file, zelkapp-client-VERSION.tgz
//
// The folder holds this folder's package.json and README.md, zelkapp.js (the
// ES module, its imports bundled into one file), zelkapp.iife.js (the same
// for pages without modules: a script that sets the global Zelkapp),
// zelkapp.d.ts and the typed-methods generator idl-types.mjs. esbuild, from
// the root package.json's devDependencies, does the bundling.
//
// Owner: whoever runs it; it writes only FOLDER, which it empties first.

import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const web = join(root, "demo", "web");

/** Builds the package into `out`; resolves with the package's version. */
export async function buildPackage(out = join(root, "build", "client-package")) {
  const manifest = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
  const source = readFileSync(join(web, "zelkapp.js"), "utf8");
  const version = /^export const VERSION = "([^"]+)";$/m.exec(source)?.[1];
  // One version for the page and for npm: status().version is what a user reports.
  if (version !== manifest.version) {
    throw new Error(`client/package.json has version ${manifest.version}, demo/web/zelkapp.js ` +
                    `VERSION ${version}: make them the same`);
  }
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const common = {
    entryPoints: [join(web, "zelkapp.js")], bundle: true, target: "es2022", charset: "utf8",
    legalComments: "none", logLevel: "silent",
    banner: { js: `// zelkapp-client ${version}: the browser client of the host's WebSocket interface.` },
  };
  await build({ ...common, format: "esm", outfile: join(out, "zelkapp.js") });
  await build({ ...common, format: "iife", globalName: "Zelkapp", outfile: join(out, "zelkapp.iife.js") });
  copyFileSync(join(web, "zelkapp.d.ts"), join(out, "zelkapp.d.ts"));
  copyFileSync(join(here, "idl-types.mjs"), join(out, "idl-types.mjs"));
  copyFileSync(join(here, "README.md"), join(out, "README.md"));
  writeFileSync(join(out, "package.json"), JSON.stringify(manifest, null, 2) + "\n");
  return version;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ? resolve(process.argv[2]) : undefined;
  buildPackage(out).then(
    (version) => console.log(`zelkapp-client ${version} in ${out ?? join(root, "build", "client-package")}`),
    (e) => {
      console.error(`build.mjs: ${e.message}`);
      process.exit(1);
    });
}
