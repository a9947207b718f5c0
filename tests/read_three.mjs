// Opens a mesh file with three.js's loaders, as a web viewer would: .glb and
// .gltf with GLTFLoader (which places instances of EXT_mesh_gpu_instancing),
// .obj with OBJLoader and its .mtl with MTLLoader. Prints as JSON what the
// loaded scene holds: meshes, instances, triangles, the world box, the
// colours of the materials as sRGB hex, the way three.js shows them, and the
// cameras and lights in world coordinates.
//
// Usage: node read_three.mjs NODE_MODULES FILE
import fs from "fs";
import path from "path";
import { pathToFileURL } from "url";

const [modules, file] = process.argv.slice(2);
const load = (name) =>
  import(pathToFileURL(path.join(path.resolve(modules), "three", name)).href);
const THREE = await load("build/three.module.js");
// three.js's file loader reports progress with the browser's ProgressEvent
globalThis.ProgressEvent ??= class extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};

async function loadScene() {
  const extension = path.extname(file).toLowerCase();
  if (extension === ".obj") {
    const { OBJLoader } = await load("examples/jsm/loaders/OBJLoader.js");
    const { MTLLoader } = await load("examples/jsm/loaders/MTLLoader.js");
    const text = fs.readFileSync(file, "utf8");
    const loader = new OBJLoader();
    const library = /^mtllib\s+(.+)$/m.exec(text);
    if (library) {
      const mtl = fs.readFileSync(path.join(path.dirname(file), library[1].trim()), "utf8");
      const materials = new MTLLoader().parse(mtl, "");
      materials.preload();
      loader.setMaterials(materials);
    }
    return loader.parse(text);
  }
  const { GLTFLoader } = await load("examples/jsm/loaders/GLTFLoader.js");
  const data = fs.readFileSync(file);
  const loader = new GLTFLoader();
  const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
  let source = buffer;
  if (extension === ".gltf") {
    // The buffer beside it is read here and handed over inline: node has no
    // file URLs to fetch
    const json = JSON.parse(data.toString("utf8"));
    for (const b of json.buffers) {
      const bytes = fs.readFileSync(path.join(path.dirname(file), decodeURIComponent(b.uri)));
      b.uri = "data:application/octet-stream;base64," + bytes.toString("base64");
    }
    source = JSON.stringify(json);
  }
  return new Promise((resolve, reject) =>
    loader.parse(source, "", (gltf) => resolve(gltf.scene), reject));
}

const scene = await loadScene();
scene.updateMatrixWorld(true);
let meshes = 0, instances = 0, triangles = 0;
const box = new THREE.Box3();
const colours = new Set();
const matrix = new THREE.Matrix4(), world = new THREE.Matrix4(), point = new THREE.Vector3();
scene.traverse((object) => {
  if (!object.isMesh) return;
  meshes++;
  const geometry = object.geometry;
  const count = object.isInstancedMesh ? object.count : 1;
  instances += count;
  const perCopy = geometry.index ? geometry.index.count / 3
                                 : geometry.attributes.position.count / 3;
  triangles += perCopy * count;
  const positions = geometry.attributes.position;
  for (let i = 0; i < count; i++) {
    world.copy(object.matrixWorld);
    if (object.isInstancedMesh) {
      object.getMatrixAt(i, matrix);
      world.multiply(matrix);
    }
    for (let k = 0; k < positions.count; k++)
      box.expandByPoint(point.fromBufferAttribute(positions, k).applyMatrix4(world));
  }
  for (const material of [].concat(object.material))
    colours.add("#" + material.color.getHexString());
});
const cameras = [], lights = [];
const at = new THREE.Vector3(), towards = new THREE.Vector3();
scene.traverse((object) => {
  if (object.isCamera) {
    object.getWorldPosition(at);
    object.getWorldDirection(towards);
    const up = new THREE.Vector3(0, 1, 0).transformDirection(object.matrixWorld);
    cameras.push({
      type: object.type, position: at.toArray(), direction: towards.toArray(),
      up: up.toArray(), fov: object.fov, aspect: object.aspect, near: object.near,
      far: object.far, top: object.top, right: object.right,
    });
  }
  if (object.isLight) {
    object.getWorldPosition(at);
    const light = {
      type: object.type, colour: object.color.toArray(), intensity: object.intensity,
      position: at.toArray(), decay: object.decay, angle: object.angle,
      penumbra: object.penumbra,
    };
    if (object.target) {
      object.target.getWorldPosition(towards);
      light.direction = towards.sub(at).normalize().toArray();
    }
    lights.push(light);
  }
});
console.log(JSON.stringify({
  meshes, instances, triangles,
  min: box.min.toArray(), max: box.max.toArray(),
  colours: [...colours].sort(), cameras, lights,
}));
