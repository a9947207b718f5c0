// Instanced drawing of a static scene for the moving camera's pictures
// (render/InstancedShapes.h), rendered without a display: each scene is
// arranged as the viewer arranges it, drawn exactly, recorded, drawn from
// the batches and drawn exactly again. The exact pictures must be
// byte-identical before and after (the group changes nothing, the batches'
// drawing leaves the GL state as it found it); the instanced picture may
// differ only by rounding: few pixels, and those that differ by more than a
// level or two of colour lie at an edge of the exact picture. The table
// also says which shapes must be instanced and how many drawn exactly.

#include "render/HeadlessRenderer.h"
#include "render/InstancedShapes.h"
#include "runtime/Recursion.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int width = 240, height = 180;

const char *header = "#Inventor V2.1 ascii\n";
const char *camera = "PerspectiveCamera { position 0 1 9 }\n"
                     "DirectionalLight { direction -0.3 -0.6 -0.7 }\n";

// A binary tree of 2^depth copies of `shape`, turned and scaled at every
// level, a second material on one side; a recursive scene.
std::string tree(int depth, const std::string &shape) {
    return std::string(header) + "Separator {\n" + camera +
           "RecursionCalculator { expression \"d=" + std::to_string(depth) +
           "\" }\n"
           "DEF Node Separator { RecursionSwitch { expression \"d>0\"\n"
           "  Separator { " +
           shape +
           " }\n"
           "  Group { RecursionCalculator { expression \"d=d-1\" }\n"
           "    Scale { scaleFactor 0.6 0.6 0.6 } RotationXYZ { axis Z angle 0.7 }\n"
           "    Separator { Translation { translation -1.6 0.2 0 } RecursionSeparator { USE "
           "Node } }\n"
           "    Separator { Translation { translation 1.6 0 0.4 } Material { diffuseColor 0.9 "
           "0.4 0.1 specularColor 0.6 0.6 0.6 shininess 0.4 } RecursionSeparator { USE Node } "
           "} } } } }\n";
}

std::string plain(const std::string &body) {
    return std::string(header) + "Separator {\n" + camera + body + "}\n";
}

std::string example(const char *name) {
    std::string path = std::string(TESSVANE_EXAMPLES) + "/" + name;
    FILE *file = fopen(path.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while (file != NULL && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    if (file != NULL)
        fclose(file);
    return text;
}

const char *faceSet = "Coordinate3 { point [ 1 1 1, -1 1 -1, -1 -1 1,  1 1 1, 1 -1 -1, -1 1 -1,"
                      "  1 1 1, -1 -1 1, 1 -1 -1,  -1 1 -1, 1 -1 -1, -1 -1 1 ] }\n"
                      "FaceSet { numVertices [ 3, 3, 3, 3 ] }";

struct Case {
    const char *name;
    std::string text;
    const char *types; // the shape types instanced, as describe() lists them
    long exact;        // shape visits drawn exactly
    long maxDiffering; // pixels that may differ, of 43,200
};

std::vector<Case> cases() {
    return {
        {"cubes", tree(5, "Cube { width 1.5 }"), "Cube 32", 0, 60},
        {"spheres", tree(4, "Sphere { radius 0.8 }"), "Sphere 16", 0, 200},
        {"cones and cylinders", tree(4, "Cone { } Translation { translation 0 1 0 } Cylinder { }"),
         "Cone 16, Cylinder 16", 0, 640},
        {"face sets, clockwise and solid",
         tree(3, std::string("ShapeHints { vertexOrdering CLOCKWISE shapeType SOLID }") + faceSet),
         "FaceSet 8", 0, 600},
        {"face sets, two-sided",
         tree(3, std::string("ShapeHints { vertexOrdering "
                             "COUNTERCLOCKWISE }") +
                     faceSet),
         "FaceSet 8", 0, 680},
        {"indexed face sets, a colour per face",
         tree(3, "Material { diffuseColor [1 0 0, 0 1 0, 0 0 1, 1 1 0] }\n"
                 "MaterialBinding { value PER_FACE }\n"
                 "Coordinate3 { point [0 0 0, 1 0 0, 1 1 0, 0 1 0, 0.5 0.5 1] }\n"
                 "IndexedFaceSet { coordIndex [0, 3, 2, 1, -1, 0, 1, 4, -1, 1, 2, 4, -1, 2, 3, 4, "
                 "-1, 3, 0, 4, -1] }"),
         "IndexedFaceSet 8", 0, 60},
        {"strips and quad meshes",
         plain(
             "Separator { Coordinate3 { point [0 0 0, 1 0 0, 0 1 0, 1 1 0.3, 0 2 0, 1 2 0] }\n"
             "  TriangleStripSet { numVertices 6 }\n"
             "  Translation { translation -2 0 0 } IndexedTriangleStripSet { coordIndex [0, 1, 2, "
             "3, -1] }\n"
             "  Translation { translation 0 -2 0 } QuadMesh { verticesPerRow 2 verticesPerColumn "
             "3 } }\n"),
         "IndexedTriangleStripSet 1, QuadMesh 1, TriangleStripSet 1", 0, 40},
        {"text",
         plain("Separator { Translation { translation -2 -1 0 } Text3 { string [\"Ab\", "
               "\"c\"] parts ALL } Translation { translation 0 -2 0 } AsciiText { string "
               "\"d\" } }\n"),
         "AsciiText 1, Text3 1", 0, 80},
        {"point and spot lights inside",
         plain("Separator { PointLight { location 0 2 3 color 1 0.8 0.6 } SpotLight { location 2 "
               "0 4 direction -0.4 0 -1 cutOffAngle 0.4 dropOffRate 0.3 } Sphere { } Translation { "
               "translation 2.5 0 0 } Cube { } }\n Separator { Translation { translation -2.5 0 0 "
               "} Cone { } }\n"),
         "Cone 1, Cube 1, Sphere 1", 0, 60},
        {"lines, points, texts in bitmaps and textures: drawn exactly",
         plain("Separator { Cube { } }\n"
               "Separator { Coordinate3 { point [-3 -2 0, 3 2 0, 0 3 0] } LineSet { } PointSet { "
               "} Text2 { string \"x\" } }\n"
               "Separator { Texture2 { image 2 2 3 0xff0000 0x00ff00 0x0000ff 0xffffff } "
               "Translation { translation 2.5 0 0 } Sphere { } }\n"
               "Separator { LightModel { model BASE_COLOR } Translation { translation -2.5 0 0 } "
               "Cone { } }\n"),
         "Cube 1", 5, 40},
        {"plant", example("plant.iv"), "Cylinder 255", 0, 1400},
        {"colour tower", example("colour_tower.iv"), "Cube 16", 0, 2000},
        {"sierpinski", example("sierpinski.iv"), "FaceSet 256", 0, 4500},
        {"shape cycle", example("shape_cycle.iv"), "Cone 4, Cube 4, Sphere 4", 0, 3300},
        // a colour that follows a variable: the visits' materials differ by level
        {"colour by depth", example("colour_by_depth.iv"), "Cube 364", 0, 3000},
    };
}

SoSeparator *load(const std::string &text) {
    char path[] = "/tmp/instanced_shapes_XXXXXX.iv";
    int fd = mkstemps(path, 3);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        return NULL;
    close(fd);
    SoSeparator *root = loadRecursionFile(path);
    unlink(path);
    return root;
}

// The viewer's arrangement: the root's children up to its camera, then the
// rest in a separator inside the instanced group.
SoSeparator *arrange(SoSeparator *root, InstancedShapes *&node) {
    SoSeparator *top = new SoSeparator;
    setSeparatorCaching(top, SoSeparator::OFF);
    SoSeparator *body = new SoSeparator;
    setSeparatorCaching(body, SoSeparator::OFF);
    bool camera = false;
    for (int i = 0; i < root->getNumChildren(); i++) {
        (camera ? body : top)->addChild(root->getChild(i));
        camera = camera || root->getChild(i)->isOfType(SoCamera::getClassTypeId());
    }
    node = new InstancedShapes;
    node->addChild(body);
    top->addChild(node);
    top->ref();
    return top;
}

std::vector<unsigned char> render(HeadlessRenderer &renderer, SoNode *scene) {
    SbViewportRegion region(width, height);
    EXPECT_TRUE(renderer.render(scene, region));
    const unsigned char *pixels = renderer.getBuffer();
    return std::vector<unsigned char>(pixels, pixels + width * height * 3);
}

int difference(const unsigned char *a, const unsigned char *b) {
    int most = 0;
    for (int c = 0; c < 3; c++)
        most = std::max(most, std::abs(a[c] - b[c]));
    return most;
}

// Whether pixel (x, y) of `image` lies at an edge: a pixel next to it is
// unlike it by more than shading changes from one pixel to the next.
bool atEdge(const std::vector<unsigned char> &image, int x, int y) {
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                continue;
            if (difference(&image[3 * (y * width + x)], &image[3 * (ny * width + nx)]) > 24)
                return true;
        }
    return false;
}

struct Comparison {
    long differing = 0; // pixels
    long offEdge = 0;   // of them, unlike by more than 2 levels away from an edge
    int most = 0;       // levels
};

Comparison compare(const std::vector<unsigned char> &exact,
                   const std::vector<unsigned char> &instanced) {
    Comparison result;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int d = difference(&exact[3 * (y * width + x)], &instanced[3 * (y * width + x)]);
            if (d == 0)
                continue;
            result.differing++;
            result.most = std::max(result.most, d);
            if (d > 2 && !atEdge(exact, x, y) && !atEdge(instanced, x, y))
                result.offEdge++;
        }
    return result;
}

} // namespace

TEST(InstancedShapes, DifferOnlyAtEdgesAndLeaveTheExactPictureAlone) {
    HeadlessRenderer renderer;
    ASSERT_EQ(NULL, renderer.getError());
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        SoSeparator *root = load(c.text);
        ASSERT_NE(nullptr, root);
        InstancedShapes *node;
        SoSeparator *top = arrange(root, node);
        std::vector<unsigned char> plain = render(renderer, root);
        std::vector<unsigned char> exact = render(renderer, top);
        EXPECT_TRUE(plain == exact);
        // Not a blank picture: the scene is seen
        EXPECT_GT(width * height * 3 - std::count(exact.begin(), exact.end(), 0), 500);
        ASSERT_TRUE(node->record(top, 1000000));
        InstancedShapes::Summary summary = node->getSummary();
        std::string described = node->describe();
        printf("%s: %s\n", c.name, described.c_str());
        if (c.types != NULL) {
            EXPECT_NE(std::string::npos, described.find(std::string("(") + c.types + ")"));
        }
        EXPECT_EQ(c.exact, summary.exact);
        EXPECT_GT(summary.instanced, 0);
        EXPECT_TRUE(exact == render(renderer, top));
        node->setInstanced(true);
        std::vector<unsigned char> instanced = render(renderer, top);
        EXPECT_TRUE(node->drewInstanced());
        // Twice: the second uses the buffers the first made
        EXPECT_TRUE(instanced == render(renderer, top));
        Comparison comparison = compare(exact, instanced);
        printf("  %ld pixels differ (%ld away from edges), by up to %d\n", comparison.differing,
               comparison.offEdge, comparison.most);
        EXPECT_LE(comparison.differing, c.maxDiffering);
        EXPECT_EQ(0, comparison.offEdge);
        node->setInstanced(false);
        EXPECT_TRUE(exact == render(renderer, top));
        EXPECT_FALSE(node->drewInstanced());
        top->unref();
        releaseRecursionScene(root);
    }
}

int main(int argc, char **argv) {
    SoDB::init();
    initRecursionClasses();
    InstancedShapes::initClass();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
