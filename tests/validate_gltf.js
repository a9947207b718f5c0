// Validates a glTF 2.0 file (.glb, or .gltf with the files it refers to)
// with the Khronos glTF validator and prints the validator's report as JSON.
// Exits 0 whatever the report says; 2 when the file cannot be read.
//
// Usage: node validate_gltf.js NODE_MODULES FILE
const fs = require("fs");
const path = require("path");

const [modules, file] = process.argv.slice(2);
const validator = require(path.join(path.resolve(modules), "gltf-validator"));

let asset;
try {
  asset = fs.readFileSync(file);
} catch (e) {
  console.error(e.message);
  process.exit(2);
}
validator
  .validateBytes(new Uint8Array(asset), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  })
  .then((report) => console.log(JSON.stringify(report, null, 1)))
  .catch((error) => {
    console.error("validation failed: " + error);
    process.exit(2);
  });
