// Loads a .glb with three.js's GLTFLoader, as a web viewer would, and prints
// the meshes, the triangles and the milliseconds the load took (reading
// the file and parsing it into a scene graph), as JSON. For bench/export.sh.
//
// Usage: node load_gltf_three.mjs NODE_MODULES FILE.glb
import fs from "fs";
import path from "path";
import { pathToFileURL } from "url";

const [modules, file] = process.argv.slice(2);
const loaderPath = path.join(path.resolve(modules), "three/examples/jsm/loaders/GLTFLoader.js");
const { GLTFLoader } = await import(pathToFileURL(loaderPath).href);

const start = performance.now();
const data = fs.readFileSync(file);
const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
new GLTFLoader().parse(buffer, "", (gltf) => {
  let meshes = 0, triangles = 0;
  gltf.scene.updateMatrixWorld(true);
  gltf.scene.traverse((object) => {
    if (object.isMesh) {
      meshes++;
      triangles += object.geometry.index.count / 3;
    }
  });
  const ms = Math.round(performance.now() - start);
  console.log(JSON.stringify({ meshes, triangles, ms }));
}, (error) => {
  console.error(String(error));
  process.exit(1);
});
