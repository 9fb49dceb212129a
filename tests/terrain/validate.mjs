// Validates GLB files with the Khronos glTF validator: every file given must have no error and
// no warning. Prints the validator's counts for each file and its messages when there are any.
import { readFile } from "node:fs/promises";
import validator from "gltf-validator";

let failed = false;
for (const file of process.argv.slice(2)) {
  const data = new Uint8Array(await readFile(file));
  const report = await validator.validateBytes(data, { maxIssues: 50 });
  const i = report.issues;
  console.log(`${file}: ${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ` +
              `${i.numHints} hints`);
  if (i.numErrors > 0 || i.numWarnings > 0) {
    failed = true;
    for (const m of i.messages) console.log(`  ${m.severity} ${m.code} ${m.pointer ?? ""}: ${m.message}`);
  }
}
process.exit(failed ? 1 : 0);
