// The meshes the shape collector hands on (export/ShapeCollector.h) with the
// built-in solids' meshes kept and with the toolkit making every shape's
// primitives at every visit: the same shapes, bit for bit, wherever a kept
// mesh could differ from a new one.
#include "TestScenes.h"
#include "export/ShapeCollector.h"
#include "runtime/Recursion.h"

#include <Inventor/nodes/SoSeparator.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every shape handed on, as bytes: matrix, flags, and each part's vertices
// and indices
struct RecordingSink : ShapeSink {
    // Runs each test scene through the shape collector twice: once with the toolkit generating
    // every shape's primitives at each visit, and once with built-in solids' meshes kept. It then
    // checks that both runs hand on the same shapes. RecordingSink turns every ShapeMesh it
    // receives into one byte string, so a whole run compares with a single string equality.
    // collected loads a scene, applies the collector with the chosen settings, releases the scene,
    // and appends the collector's triangle totals. The test repeats every scene for both vertex
    // layouts, per-primitive and shared.
    std::string bytes;
    long shapes = 0;
    // Appends the raw bytes of count objects of T, so equal strings mean bit-identical floats and
    // indices; count is in elements, not bytes.
    template <class T> void put(const T *data, size_t count) {
        bytes.append(reinterpret_cast<const char *>(data), count * sizeof(T));
    }
    bool addShape(const ShapeMesh &shape) override {
        shapes++;
        // Sixteen values read on from the first row: the whole model matrix goes in.
        put(shape.model[0], 16);
        // One letter per flag, so a difference in sidedness or lighting breaks equality even when
        // the meshes match.
        bytes += shape.twoSided ? 'T' : 't';
        bytes += shape.lit ? 'L' : 'l';
        // Parts always go in this order (triangles, lines, points), so the two runs' streams line
        // up part by part.
        for (const MeshPart *part : {&shape.triangles, &shape.lines, &shape.points}) {
            // Writing both sizes ahead of the data keeps the stream unambiguous: bytes moved from
            // one part's vertices into its indices, or into the next part, would change a size.
            size_t sizes[2] = {part->vertices.size(), part->indices.size()};
            put(sizes, 2);
            put(part->vertices.data(), part->vertices.size());
            put(part->indices.data(), part->indices.size());
        }
        // Returns true for every shape.
        return true;
    }
};

// The shapes of a scene as the collector hands them on, each primitive's
// vertices its own (as for STL) or shared (as for the other formats)
std::string collected(const std::string &scene, bool keeping, bool shared, long &shapes) {
    // On a failed load the caller's shape count is left untouched, so its zero then fails the
    // EXPECT_GT in the test.
    SoSeparator *root = loadSceneText(scene);
    if (root == nullptr)
        return "not loaded";
    RecordingSink sink;
    ShapeCollector collector(&sink, shared);
    // false makes the toolkit generate primitives at every visit; true keeps the solids' meshes.
    collector.setKeepingSolids(keeping);
    collector.apply(root);
    // The scene is released as soon as the collector has run; the sink's bytes and the collector's
    // counters are read afterwards.
    releaseRecursionScene(root);
    shapes = sink.shapes;
    // The triangle and left-out counts are appended to the bytes, so a difference in either fails
    // the same string comparison.
    return sink.bytes + "\ntriangles " + std::to_string(collector.getNumTriangles()) +
           " left out " + std::to_string(collector.getNumLeftOutTriangles());
}

// what labels a failure; scene is Inventor text given to loadSceneText.
struct CollectorCase {
    const char *what;
    const char *scene;
};

// Each scene repeats its shapes through a RecursionSeparator, so the same nodes are visited under
// different state. The cases cover per-face, per-part and per-vertex colours with transparency;
// complexity that changes per level and in screen space; a shared cube whose material changes
// between visits; and a cube scaled by 10 per level over 40 levels, so its last copy is scaled by
// 10^39, past the float maximum of about 3.4e38.
const CollectorCase collectorCases[] = {
    {"mixed shapes with colours per face, part and vertex, and transparency",
     "RecursionCalculator { expression \"scD=3\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"scD=scD-1\" }\n"
     "  Complexity { value 0.3 }\n"
     "  Material { diffuseColor [ 1 0 0, 0 1 0, 0 0 1, 1 1 0, 0 1 1, 1 0 1 ]\n"
     "             transparency [ 0, 0.5 ] }\n"
     "  MaterialBinding { value PER_FACE }\n"
     "  Cube { width 0.5 }\n"
     "  MaterialBinding { value PER_PART }\n"
     "  Cone {}\n"
     "  Cylinder {}\n"
     "  MaterialBinding { value PER_VERTEX }\n"
     "  Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
     "  FaceSet { numVertices 4 }\n"
     "  IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ]\n"
     "                   materialIndex [ 0, 1, 2, -1, 3, 4, 5, -1 ] }\n"
     "  MaterialBinding { value OVERALL }\n"
     "  Sphere { radius 0.3 }\n"
     "  Translation { translation 1 0 0 }\n"
     "  RecursionSwitch { expression \"scD>0\" Group {}\n"
     "    Group { RecursionSeparator { USE L } RecursionSeparator { USE L } } }\n"
     "}\n"},
    {"a shape whose complexity changes per level, and complexity in screen space",
     "PerspectiveCamera { position 0 0 8 }\n"
     "RecursionCalculator { expression \"scK=5\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"scK=scK-1\" }\n"
     "  RecursionSwitch { expression \"scK\" Complexity { value 0.1 } Complexity { value 0.4 }\n"
     "    Complexity { value 0.7 } Complexity { value 1 } Group {} }\n"
     "  Sphere {}\n"
     "  DEF Shared Cone {}\n"
     "  Separator { Complexity { type SCREEN_SPACE value 0.5 } Cylinder {} USE Shared }\n"
     "  Translation { translation 2 0 0 }\n"
     "  Scale { scaleFactor 0.7 0.7 0.7 }\n"
     "  RecursionSwitch { expression \"scK>0\" Group {} RecursionSeparator { USE L } }\n"
     "}\n"},
    {"one cube in another colour at every other level, a field changed between visits",
     "RecursionCalculator { expression \"scC=4\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"scC=scC-1\" }\n"
     "  RecursionSwitch { expression \"scC%2\" Material { diffuseColor 0 1 0 }\n"
     "    Material { diffuseColor 0 0 1 transparency 0.25 } }\n"
     "  DEF Shared Cube {}\n"
     "  Translation { translation 1.5 0 0 }\n"
     "  RecursionSwitch { expression \"scC==2\" Group {} Cube { width 3 } }\n"
     "  RecursionSwitch { expression \"scC>0\" Group {} RecursionSeparator { USE L } }\n"
     "}\n"},
    {"a cube placed where its corners overflow, far down",
     "RecursionCalculator { expression \"scO=40\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"scO=scO-1\" }\n"
     "  Cube {}\n"
     "  Scale { scaleFactor 10 10 10 }\n"
     "  RecursionSwitch { expression \"scO>0\" Group {} RecursionSeparator { USE L } }\n"
     "}\n"},
};

// For each case and each vertex layout, the scene is collected once with primitives made at every
// visit and once with kept solids.
TEST(ShapeCollector, KeptSolidsGiveTheShapesTheToolkitMakesAtEveryVisit) {
    for (const CollectorCase &c : collectorCases)
        for (bool shared : {false, true}) {
            long made = 0, kept = 0;
            std::string atEveryVisit = collected(c.scene, false, shared, made);
            std::string reused = collected(c.scene, true, shared, kept);
            // More than three shapes shows the recursion actually repeated the shapes.
            EXPECT_GT(made, 3) << c.what;
            EXPECT_EQ(kept, made) << c.what;
            // EXPECT_TRUE on == reports a failure with the case label only, instead of printing
            // both binary byte streams.
            EXPECT_TRUE(reused == atEveryVisit) << c.what << (shared ? ", shared" : "");
        }
}

} // namespace
