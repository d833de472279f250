// The client's npm package as a page's project gets it: built with
// client/build.mjs, packed with `npm pack` and unpacked into a node_modules
// folder of a scratch project. Used by package.test.mjs and by
// demo/browser/package.test.mjs.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPackage } from "../../client/build.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, "..", "..");

/**
 * Resolves with { project, installed, tarball, pack }: the scratch project
 * folder (the caller removes it), the unpacked package in its node_modules,
 * the package file, and what `npm pack --json` said of it.
 */
export async function packedClient() {
  const project = mkdtempSync(join(tmpdir(), "zelkapp-package-"));
  const folder = join(project, "package-folder");
  await buildPackage(folder);
  // A local folder needs nothing from a registry.
  const out = execFileSync("npm", ["pack", folder, "--json", "--offline", "--pack-destination", project],
                           { cwd: project, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const [pack] = JSON.parse(out);
  const tarball = join(project, pack.filename);
  const installed = join(project, "node_modules", pack.name);
  mkdirSync(installed, { recursive: true });
  execFileSync("tar", ["-xzf", tarball, "-C", installed, "--strip-components=1"]);
  return { project, installed, tarball, pack };
}
