// Batched drawing of static graphs (render/BatchedShapes.h): each scene is
// rendered without a display as it is, then with its separators batched,
// and the two images must be byte-identical; the table also says how many
// shapes must have been batched, so that a scene the batch cannot stand for
// is seen to be drawn the old way. The recursion cases expand a recursive
// scene first, as the viewer does.

#include "render/BatchedShapes.h"
#include "render/HeadlessRenderer.h"
#include "runtime/Recursion.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *header = "#Inventor V2.1 ascii\n";
const char *camera = "PerspectiveCamera { position 0 1 9 }\n"
                     "DirectionalLight { direction -0.3 -0.6 -0.7 }\n";

// A binary tree of 2^depth cubes turned and scaled at every level, with
// `extra` before each cube; a recursive scene.
std::string recursiveTree(int depth, const std::string &extra) {
    return std::string(header) + "Separator {\n" + camera +
           "RecursionCalculator { expression \"d=" + std::to_string(depth) +
           "\" }\n"
           "DEF Node Separator { RecursionSwitch { expression \"d>0\"\n"
           "  Separator { " +
           extra +
           " Cube { width 1.5 } }\n"
           "  Group { RecursionCalculator { expression \"d=d-1\" }\n"
           "    Scale { scaleFactor 0.6 0.6 0.6 } RotationXYZ { axis Z angle 0.7 }\n"
           "    Separator { Translation { translation -1.3 0.2 0 } RecursionSeparator { USE "
           "Node } }\n"
           "    Separator { Translation { translation 1.3 0 0.4 } Material { diffuseColor 0.9 "
           "0.4 0.1 } RecursionSeparator { USE Node } } } } } }\n";
}

// `depth` separators inside each other, each moving and turning its cube:
// deeper than the GL matrix stack (32), so the batch must make the very
// calls the toolkit makes, overflow included.
std::string nested(int depth) {
    std::string text = std::string(header) + "Separator {\n" + camera;
    for (int i = 0; i < depth; i++)
        text += "Separator { Translation { translation 0.1 0.05 0 } Rotation { rotation 0 1 0 "
                "0.2 } Scale { scaleFactor 0.97 0.97 0.97 } Cube { height 0.3 }\n";
    for (int i = 0; i < depth; i++)
        text += "}";
    return text + "}\n";
}

std::string plain(const std::string &body) {
    return std::string(header) + "Separator {\n" + camera + body + "}\n";
}

struct Case {
    const char *name;
    std::string text;
    bool recursive; // expanded first
    long batched;   // shapes drawn by batches
};

std::vector<Case> cases() {
    return {
        {"recursive tree", recursiveTree(5, ""), true, 32},
        {"recursive tree, base colours", recursiveTree(4, "BaseColor { rgb 0.2 0.7 0.3 }"), true,
         16},
        {"recursive tree, material per cube",
         recursiveTree(4, "Material { diffuseColor 0.3 0.3 0.9 shininess 0.8 specularColor 1 1 "
                          "1 }"),
         true, 16},
        {"deeper than the matrix stack", nested(40), false, 40},
        {"matrix transforms and labels",
         plain("Separator { Label { label \"x\" } MatrixTransform { matrix 1 0.2 0 0  0 1 0 0  "
               "0 0 1 0  0.5 0 0 1 } Cube {} Info {} Translation { translation -2 0 0 } Cube { "
               "depth 3 } }\n"),
         false, 2},
        {"material set outside, shapes after the batch",
         plain("Material { diffuseColor 1 0 0 ambientColor 0.3 0 0 }\n"
               "Separator { Cube {} Separator { Material { diffuseColor 0 1 0 } Translation { "
               "translation 2 0 0 } Cube {} } Translation { translation -2 0 0 } Cube {} }\n"
               "Translation { translation 0 -2 0 } Sphere {} Cube { width 0.5 }\n"),
         false, 3},
        // Drawn from the children: the state the batch is entered with asks
        // for more than the program does.
        {"complexity above", plain("Complexity { value 1 } Separator { Cube {} }\n"), false, 1},
        {"lines",
         plain("DrawStyle { style LINES lineWidth 2 } Separator { Cube {} Translation { "
               "translation 1 1 0 } Cube {} }\n"),
         false, 2},
        {"invisible", plain("DrawStyle { style INVISIBLE } Separator { Cube {} }\n"), false, 1},
        {"transparent above",
         plain("Material { transparency 0.5 } Separator { Cube {} Translation { translation 1 "
               "0 0 } Cube {} }\n"),
         false, 2},
        {"material per face",
         plain("Material { diffuseColor [1 0 0, 0 1 0, 0 0 1, 1 1 0, 0 1 1, 1 0 1] }\n"
               "MaterialBinding { value PER_FACE } Separator { Cube {} }\n"),
         false, 1},
        // Not batched at all.
        {"transparent inside", plain("Separator { Material { transparency 0.4 } Cube {} }\n"),
         false, 0},
        {"a sphere inside", plain("Separator { Cube {} Sphere {} }\n"), false, 0},
        {"a caching separator",
         plain("Separator { DEF Cache Separator { renderCaching ON Cube {} } }\n"), false, 0},
        {"a light inside",
         plain("Separator { PointLight { location 0 3 3 } Cube {} }\nSeparator { Cube {} }\n"),
         false, 1},
    };
}

SoSeparator *loadRecursive(const std::string &text) {
    char path[] = "/tmp/batched_shapes_XXXXXX.iv";
    int fd = mkstemps(path, 3);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        return NULL;
    close(fd);
    SoSeparator *root = loadRecursionFile(path);
    unlink(path);
    return root;
}

SoSeparator *read(const Case &c) {
    if (!c.recursive) {
        SoInput input;
        input.setBuffer((void *)c.text.data(), c.text.size());
        SoSeparator *root = SoDB::readAll(&input);
        if (root == NULL)
            return NULL;
        root->ref();
        // As in an expansion: only "Cache" separators cache and cull.
        for (SoNode *node : reachableNodes(root))
            if (node->isOfType(SoSeparator::getClassTypeId()) && node->getName() != "Cache")
                setSeparatorCaching(static_cast<SoSeparator *>(node), SoSeparator::OFF);
        return root;
    }
    SoSeparator *root = loadRecursive(c.text);
    if (root == NULL)
        return NULL;
    // As in the viewer, the scene has been traversed once before: the
    // calculators at the top level have set their variables.
    SoSeparator *expansion = expandStaticScene(root, 0);
    if (expansion != NULL)
        expansion->unref();
    expansion = expandStaticScene(root, 0);
    releaseRecursionScene(root);
    if (expansion != NULL)
        setSeparatorCaching(expansion, SoSeparator::OFF);
    return expansion;
}

std::vector<unsigned char> render(HeadlessRenderer &renderer, SoNode *scene) {
    SbViewportRegion region(160, 120);
    EXPECT_TRUE(renderer.render(scene, region));
    const unsigned char *pixels = renderer.getBuffer();
    return std::vector<unsigned char>(pixels, pixels + 160 * 120 * 3);
}

} // namespace

TEST(BatchedShapes, DrawTheSamePixelsAsTheChildren) {
    HeadlessRenderer renderer;
    ASSERT_EQ(NULL, renderer.getError());
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        SoSeparator *scene = read(c);
        ASSERT_NE(nullptr, scene);
        std::vector<unsigned char> before = render(renderer, scene);
        EXPECT_EQ(c.batched, batchStaticShapes(scene, {}, 1000000));
        std::vector<unsigned char> after = render(renderer, scene);
        // Twice: the second render uses the buffers the first made.
        std::vector<unsigned char> again = render(renderer, scene);
        EXPECT_TRUE(before == after);
        EXPECT_TRUE(before == again);
        // Not a blank picture: the scene is seen.
        size_t lit = 0;
        for (unsigned char value : before)
            lit += value != 0;
        if (std::string(c.name) != "invisible") {
            EXPECT_GT(lit, 100u);
        }
        scene->unref();
    }
}

// Batches recorded from the recursion itself, without an expansion: the
// same pixels, also for a cube after the batch placed by a variable that
// the batched recursion leaves changed (its calculator is not inside a
// recursion separator), and nothing batched where a child draws what the
// program cannot.
TEST(BatchedShapes, RecordedFromTheRecursionDrawTheSamePixels) {
    HeadlessRenderer renderer;
    ASSERT_EQ(NULL, renderer.getError());
    std::string after = "RecursionCalculator { expression \"p3=vec3f(d-3,-2,0)\" }\n"
                        "RecursionTranslation { expression \"p3\" } Cube { width 0.3 }\n";
    std::string tree = recursiveTree(4, "");
    std::string treeThenCube = tree.substr(0, tree.rfind('}')) + after + "}\n";
    // A group that moves what follows it cannot be held in a batch
    // A colour that follows the depth, bound before the branches
    std::string colours = recursiveTree(4, "");
    const std::string branches = "Group { RecursionCalculator { expression \"d=d-1\" }\n";
    colours.insert(colours.find(branches) + branches.size(),
                   "RecursionCalculator { expression \"c3=vec3f(d/4,0.7,0.9)\" }\n"
                   "RecursionBaseColor { expression \"c3\" hsv TRUE }\n");
    std::string leaking = plain("RecursionCalculator { expression \"d=1\" }\n"
                                "Group { Translation { translation 1 0 0 } Cube {} }\n"
                                "Cube { width 0.5 }\n");
    struct {
        const char *name;
        std::string text;
        long batched; // shapes; -1: nothing
        int batches;
    } cases[] = {
        {"recursive tree", recursiveTree(5, ""), 32, 1},
        {"material per cube", recursiveTree(4, "Material { diffuseColor 0.3 0.3 0.9 }"), 16, 1},
        {"a variable read after the batch", treeThenCube, 17, 2},
        {"a colour bound to the depth", colours, 16, 1},
        {"a sphere in the recursion", recursiveTree(3, "Sphere { radius 0.3 }"), -1, 0},
        {"a group that moves what follows", leaking, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SoSeparator *root = loadRecursive(c.text);
        ASSERT_NE(nullptr, root);
        setSeparatorCaching(root, SoSeparator::OFF);
        render(renderer, root); // the first picture sets the variables, as in the viewer
        std::vector<unsigned char> before = render(renderer, root);
        int children = root->getNumChildren();
        EXPECT_EQ(c.batched, batchRecordedShapes(root, root, 1000000));
        int batches = 0;
        for (int i = 0; i < root->getNumChildren(); i++)
            batches += root->getChild(i)->isOfType(BatchedShapes::getClassTypeId());
        EXPECT_EQ(c.batches, batches);
        EXPECT_EQ(children, root->getNumChildren());
        EXPECT_TRUE(before == render(renderer, root));
        EXPECT_TRUE(before == render(renderer, root));
        releaseRecursionScene(root);
    }
}

TEST(BatchedShapes, KeepNodesSharedWithTheSceneAndTheBudget) {
    Case c = {"",
              plain("DEF Shared Separator { Cube {} }\nSeparator { Cube {} Translation { "
                    "translation 1 0 0 } Cube {} }\nSeparator { Cube {} }\n"),
              false, 0};
    SoSeparator *scene = read(c);
    ASSERT_NE(nullptr, scene);
    SoNode *shared = SoNode::getByName("Shared");
    // The shared separator stays; of the others only as many as the budget
    // allows are batched, whole separators at a time.
    EXPECT_EQ(2, batchStaticShapes(scene, {shared}, 2));
    int batches = 0;
    for (int i = 0; i < scene->getNumChildren(); i++)
        batches += scene->getChild(i)->isOfType(BatchedShapes::getClassTypeId());
    EXPECT_EQ(1, batches);
    EXPECT_NE(-1, scene->findChild(shared));
    scene->unref();
}

int main(int argc, char **argv) {
    SoDB::init();
    initRecursionClasses();
    BatchedShapes::initClass();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
