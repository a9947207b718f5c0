// The parts of three.js that page.html uses. The build bundles them, with
// what they need and nothing else, into three.min.js: one script that
// defines the global THREE, which tessvane-expand puts into every page.
export {
  AmbientLight,
  Box3,
  Color,
  ColorManagement,
  DirectionalLight,
  Group,
  LinearSRGBColorSpace,
  MathUtils,
  MeshLambertMaterial,
  OrthographicCamera,
  PerspectiveCamera,
  PointLight,
  Quaternion,
  Scene,
  SpotLight,
  Vector3,
  WebGLRenderer,
} from "three";
export { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
export { OrbitControls } from "three/addons/controls/OrbitControls.js";
