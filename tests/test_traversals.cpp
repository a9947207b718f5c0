// The set-up and tear-down traversals, and scene loading.
#include "TestScenes.h"
#include "guards/ToolkitGuard.h"
#include "runtime/Recursion.h"
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoShape.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/sensors/SoNodeSensor.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Tells whether a node has been freed: the sensor's delete callback fires
// when the node it watches is destroyed.
class FreeWatch {
public:
    // Checks the set-up traversal that loading runs over a scene, the tear-down that releases it,
    // and the loader's refusals. Set-up covers caching on separators named Cache, setting up
    // RecursionCalculators, and entering switches, File nodes and level-of-detail groups.
    // Tear-down empties RecursionSeparators so cyclic scenes can be freed. Refusals cover
    // unreadable files, File and brace nesting, oversized header lines and words, cycles without a
    // RecursionSeparator, and indices out of range. Most tests load, inspect named nodes and
    // RecursionElement counts, then release and check the counts are back to their earlier values.
    // FreeWatch sees a node being destroyed, and writeIncluding and nested generate scene files
    // and text.
    explicit FreeWatch(SoNode *node) : sensor(nullptr, nullptr) {
        // The sensor gets the address of freed as its user data; the delete callback sets it to
        // true when the watched node is destroyed.
        sensor.setDeleteCallback([](void *f, SoSensor *) { *static_cast<bool *>(f) = true; },
                                 &freed);
        sensor.attach(node);
    }
    bool freed = false;

private:
    // Built with no change callback: only the delete callback is used.
    SoNodeSensor sensor;
};

// Returns the separator's renderCaching mode and expects boundingBoxCaching, renderCulling and
// pickCulling to match it, so one value stands for all four fields.
int cachingOf(const char *name) {
    SoSeparator *sep = static_cast<SoSeparator *>(SoNode::getByName(name));
    EXPECT_NE(sep, nullptr) << name;
    int mode = sep->renderCaching.getValue();
    EXPECT_EQ(sep->boundingBoxCaching.getValue(), mode) << name;
    EXPECT_EQ(sep->renderCulling.getValue(), mode) << name;
    EXPECT_EQ(sep->pickCulling.getValue(), mode) << name;
    return mode;
}

// Only a separator named exactly Cache is switched ON. Plain asked for ON in the file and is
// forced OFF, and so are the lower-case cache and Cache2. Nested, inside Cache, is OFF too: the
// mode is not inherited.
TEST(SetUp, OnlySeparatorsNamedExactlyCacheKeepCachingAndCulling) {
    SoSeparator *root = loadSceneText(
        "DEF Plain Separator { renderCaching ON }\n"
        "DEF Cache Separator { renderCaching OFF pickCulling AUTO DEF Nested Separator {} }\n"
        "DEF cache Separator {}\n"
        "DEF Cache2 Separator {}\n"
        "DEF RecPlain RecursionSeparator { DEF Below Separator { renderCaching ON "
        "boundingBoxCaching ON "
        "renderCulling ON pickCulling ON } }\n");
    ASSERT_NE(root, nullptr);
    // Each named separator with the mode all four of its caching and culling fields should have
    // after loading.
    struct {
        const char *name;
        int mode;
    } cases[] = {{"Plain", SoSeparator::OFF},
                 {"Cache", SoSeparator::ON},
                 {"Nested", SoSeparator::OFF},
                 {"cache", SoSeparator::OFF},
                 {"Cache2", SoSeparator::OFF},
                 {"RecPlain", SoSeparator::OFF},
                 // below a recursion separator: not reached, keeps the file's value
                 {"Below", SoSeparator::ON}};
    // cachingOf also checks the other three fields of each separator against renderCaching.
    for (const auto &c : cases)
        EXPECT_EQ(cachingOf(c.name), c.mode) << c.name;
    // The root that the reader made is switched on after the set-up.
    EXPECT_EQ(root->renderCaching.getValue(), SoSeparator::ON);
    // pickCulling stands in for the root's other fields, which cachingOf cannot reach because the
    // root has no name.
    EXPECT_EQ(root->pickCulling.getValue(), SoSeparator::ON);
    releaseRecursionScene(root);
}

// The RecursionSeparator named Cache gets its four fields set to ON, but set-up does not descend
// into it.
TEST(SetUp, ARecursionSeparatorNamedCacheIsSwitchedOnButNotEntered) {
    SoSeparator *root = loadSceneText(
        "DEF Cache RecursionSeparator { DEF Hidden RecursionCalculator { expression \"hid=1\" } }\n"
        "Cube {}\n");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cachingOf("Cache"), SoSeparator::ON);
    // Hidden sits only below that separator; it must look like a calculator never set up.
    auto *hidden = static_cast<RecursionCalculator *>(SoNode::getByName("Hidden"));
    EXPECT_EQ(hidden->getExpressionField(), SbString(""));
    // A null field means no global field was attached to the calculator.
    EXPECT_EQ(hidden->field, nullptr);
    releaseRecursionScene(root);
}

// A plain Switch is entered only at its chosen child, so Unchosen is never set up. A
// RecursionSwitch is entered at every child, whatever whichChild says, including the calculator
// nested in its Separator.
TEST(SetUp, PlainSwitchesEnterTheirChoiceRecursionSwitchesEveryChild) {
    // The element count is global to the process, so the test compares against the value before
    // loading instead of an absolute number.
    int before = RecursionElement::getCount();
    SoSeparator *root = loadSceneText(
        "Switch { whichChild 0 Group {}"
        "         DEF Unchosen RecursionCalculator { expression \"swUnchosen=1\" } }\n"
        "RecursionSwitch { whichChild 0 Group {}"
        "         DEF Walked RecursionCalculator { expression \"swWalked=1\" }"
        "         Separator { DEF Deeper RecursionCalculator { expression \"swDeeper=1\" } } }\n");
    ASSERT_NE(root, nullptr);
    auto calc = [](const char *name) {
        return static_cast<RecursionCalculator *>(SoNode::getByName(name));
    };
    EXPECT_EQ(calc("Unchosen")->field, nullptr);
    EXPECT_NE(calc("Walked")->field, nullptr);
    EXPECT_NE(calc("Deeper")->field, nullptr);
    // Two more: swWalked and swDeeper; swUnchosen adds nothing.
    EXPECT_EQ(RecursionElement::getCount(), before + 2);
    releaseRecursionScene(root);
    // Releasing the scene must give back exactly what set-up took.
    EXPECT_EQ(RecursionElement::getCount(), before);
}

// Twice is reached directly and through the Separator, so its slot for the global twice is counted
// twice; release must drop both references.
TEST(SetUp, ANodeReachedTwiceIsSetUpTwiceAndTornDownTwice) {
    SoSeparator *root = loadSceneText("DEF Twice RecursionCalculator { expression \"twice=1\" }\n"
                                      "Separator { USE Twice }\n");
    ASSERT_NE(root, nullptr);
    // findSlot returns -1 for a field with no slot; 0 or more means set-up registered it.
    int slot = RecursionElement::findSlot(SoDB::getGlobalField("twice"));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(RecursionElement::getRefCount(slot), 2);
    releaseRecursionScene(root);
    // After release, no slot remains for twice.
    EXPECT_EQ(RecursionElement::findSlot(SoDB::getGlobalField("twice")), -1);
}

// Rec1 and Rec2 lead back to Tree and Top, so the scene holds reference cycles through
// RecursionSeparators and can never be freed by unref alone. Tear-down must empty those separators
// to break the cycles.
TEST(TearDown, EmptiesEveryRecursionSeparatorAndFreesTheCyclicScene) {
    SoSeparator *root =
        loadSceneText("DEF Top Separator {\n"
                      "  RecursionCalculator { expression \"tdDepth=3\" }\n"
                      "  DEF Tree Separator {\n"
                      "    RecursionCalculator { expression \"tdDepth=tdDepth-1\" }\n"
                      "    DEF Leaf Cube {}\n"
                      "    RecursionSwitch { expression \"tdDepth>0\" Group {}\n"
                      "      DEF Rec1 RecursionSeparator { USE Tree }\n"
                      "      DEF Rec2 RecursionSeparator { USE Tree USE Top } }\n"
                      "  }\n"
                      "}\n");
    ASSERT_NE(root, nullptr);
    SoGroup *rec1 = static_cast<SoGroup *>(SoNode::getByName("Rec1"));
    SoGroup *rec2 = static_cast<SoGroup *>(SoNode::getByName("Rec2"));
    // Watches are attached before tear-down so they see destruction when it happens, not
    // afterwards.
    FreeWatch tree(SoNode::getByName("Tree")), leaf(SoNode::getByName("Leaf")), rec(rec2),
        top(SoNode::getByName("Top"));
    // The count is read after loading: tear-down must remove what set-up registered for the
    // tdDepth calculators.
    int before = RecursionElement::getCount();

    // The tear-down action is applied on its own instead of through releaseRecursionScene, so the
    // state between emptying and the final unref can be checked.
    RecursionDoneAction rda;
    rda.apply(root);
    EXPECT_EQ(rec1->getNumChildren(), 0);
    EXPECT_EQ(rec2->getNumChildren(), 0);
    // Both calculators share the global tdDepth, so the count drops by one slot.
    EXPECT_EQ(RecursionElement::getCount(), before - 1);
    // Tree is still held through Top, which the root owns.
    EXPECT_FALSE(tree.freed);

    // With the cycles broken, this last reference frees the whole scene, including Rec2 and Top,
    // which were part of the cycles.
    root->unref();
    EXPECT_TRUE(tree.freed);
    EXPECT_TRUE(leaf.freed);
    EXPECT_TRUE(rec.freed);
    EXPECT_TRUE(top.freed);
}

// The included file's calculator registers fileDepth, which shows set-up entered the File node.
// Tear-down must enter it as well, release that slot and free the node named Inner from the
// included file.
TEST(TearDown, EntersFileNodesLikeTheSetUp) {
    std::string scene = "File { name \"" + dataFile("included.iv") + "\" }\n";
    SoSeparator *root = loadSceneText(scene);
    ASSERT_NE(root, nullptr);
    ASSERT_GE(RecursionElement::findSlot(SoDB::getGlobalField("fileDepth")), 0);
    // Two sphere placements are found through the File node.
    EXPECT_EQ(shapeMatrices(root, SoSphere::getClassTypeId()).size(), 2u);
    // Inner is looked up while the scene is alive; the watch reports once release has freed it.
    FreeWatch inner(SoNode::getByName("Inner"));
    releaseRecursionScene(root);
    EXPECT_EQ(RecursionElement::findSlot(SoDB::getGlobalField("fileDepth")), -1);
    EXPECT_TRUE(inner.freed);
}

// A missing file is reported with the system's error text. A truncated file fails while being
// parsed, and its report contains EOF.
TEST(Loading, FilesThatCannotBeReadGiveNullWithAReport) {
    struct {
        std::string file;
        const char *report;
    } cases[] = {{"/nonexistent/scene.iv",
                  "/nonexistent/scene.iv: cannot be read: No such file or directory\n"},
                 {dataFile("truncated.iv"), "EOF"}};
    for (const auto &c : cases) {
        // Each CaptureStderr is closed by GetCapturedStderr before the next capture starts.
        testing::internal::CaptureStderr();
        SoSeparator *root = loadRecursionFile(c.file.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(root, nullptr) << c.file;
        EXPECT_NE(err.find(c.report), std::string::npos) << c.file << ": " << err;
    }
}

// Writes a scene file `name` into `dir` that holds a File node for each name in `includes`.
static std::string writeIncluding(const std::string &dir, const std::string &name,
                                  const std::vector<std::string> &includes) {
    // The path is built from dir and name. The File node below also names an absolute dir/include
    // path, so the result does not depend on the working directory.
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    // Every generated file holds one Cube, so a chain of n files shows n cubes when it loads.
    fprintf(f, "#Inventor V2.1 ascii\nSeparator { Cube {}\n");
    for (const std::string &include : includes)
        fprintf(f, "  File { name \"%s/%s\" }\n", dir.c_str(), include.c_str());
    fprintf(f, "}\n");
    fclose(f);
    return path;
}

// File nodes may nest at most RecursionFile::maxNesting deep; self-inclusion, mutual inclusion and
// one level too many are all refused. Names that are folders or devices are refused before
// reading.
TEST(Loading, FileNodesNestAtMost32DeepAndNameRegularFiles) {
    char dirTemplate[] = "/tmp/tessvane-files-XXXXXX";
    // mkdtemp replaces the XXXXXX in the template array in place, so the template must be a
    // writable array.
    std::string dir = mkdtemp(dirTemplate);
    std::vector<std::string> paths;
    // A chain of 32 files, each including the next: the deepest nesting allowed.
    for (int i = 0; i < RecursionFile::maxNesting; i++) {
        std::string next = "chain" + std::to_string(i + 1) + ".iv";
        // Each chain file includes the next one, except the last, which includes nothing.
        paths.push_back(writeIncluding(dir, "chain" + std::to_string(i) + ".iv",
                                       i + 1 < RecursionFile::maxNesting
                                           ? std::vector<std::string>{next}
                                           : std::vector<std::string>{}));
    }
    // top.iv includes chain0.iv, so 32 File levels lie below it: the limit, not past it.
    std::string top = writeIncluding(dir, "top.iv", {"chain0.iv"});
    SoSeparator *root = loadRecursionFile(top.c_str());
    ASSERT_NE(root, nullptr);
    // Thirty-three cubes: one from top.iv and one from each of the 32 chain files.
    EXPECT_EQ(shapeMatrices(root, SoCube::getClassTypeId()).size(), 33u);
    // When written back out, the included files appear as plain File nodes, with neither the
    // internal RecursionFile type nor a fields declaration for an unknown node type.
    std::string written = writeScene(root);
    EXPECT_NE(written.find("File {"), std::string::npos) << written;
    EXPECT_EQ(written.find("RecursionFile"), std::string::npos) << written;
    EXPECT_EQ(written.find("fields ["), std::string::npos) << written;
    releaseRecursionScene(root);

    paths.push_back(top);
    // self.iv includes itself, and ping.iv and pong.iv include each other, so both nest without
    // end. deeper.iv puts one File level above the 32-deep chain under top.iv.
    paths.push_back(writeIncluding(dir, "self.iv", {"self.iv"}));
    paths.push_back(writeIncluding(dir, "ping.iv", {"pong.iv"}));
    paths.push_back(writeIncluding(dir, "pong.iv", {"ping.iv"}));
    paths.push_back(writeIncluding(dir, "deeper.iv", {"top.iv"}));
    // pong.iv is not loaded on its own; it behaves like ping.iv with the names swapped.
    for (const char *name : {"self.iv", "ping.iv", "deeper.iv"}) {
        testing::internal::CaptureStderr();
        SoSeparator *refused = loadRecursionFile((dir + "/" + name).c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, nullptr) << name;
        // At the File node that goes one level too deep
        EXPECT_NE(err.find(".iv:3: File nodes nest more than 32 deep"), std::string::npos)
            << name << ": " << err;
        // A looser match than the one above, which also checks the file name and line.
        EXPECT_NE(err.find("File nodes nest more than 32 deep"), std::string::npos) << err;
    }
    // A folder or a device would be read without end.
    paths.push_back(writeIncluding(dir, "folder.iv", {"."}));
    // dir is /tmp/tessvane-files-XXXXXX, so dir/../../dev/zero resolves to /dev/zero.
    paths.push_back(writeIncluding(dir, "device.iv", {"../../dev/zero"}));
    for (const char *name : {"folder.iv", "device.iv"}) {
        testing::internal::CaptureStderr();
        SoSeparator *refused = loadRecursionFile((dir + "/" + name).c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, nullptr) << name;
        EXPECT_NE(err.find("is no regular file; it cannot be read"), std::string::npos)
            << name << ": " << err;
    }
    // Every file written is removed, so the directory is empty when rmdir runs.
    for (const std::string &path : paths)
        unlink(path.c_str());
    rmdir(dir.c_str());
}

// Wraps inner in levels Separators; for example, nested(2, "Cube {}") gives "Separator
// {\nSeparator {\nCube {}}\n}\n". With inner a shape, the brace depth is levels + 1.
std::string nested(int levels, const std::string &inner) {
    std::string text;
    for (int i = 0; i < levels; i++)
        text += "Separator {\n";
    text += inner;
    for (int i = 0; i < levels; i++)
        text += "}\n";
    return text;
}

// Brace depth is counted before the toolkit reads the text. maxNesting - 1 separators plus the
// Cube's own braces reach exactly the limit and load; one more separator is refused. Braces after
// a # comment or inside a quoted string, even past an escaped quote, are not counted.
TEST(Loading, NodesNestingDeeperThanTheLimitAreRefusedBeforeReading) {
    struct {
        std::string scene;
        bool loads;
    } cases[] = {
        // The shape's own braces are a level too.
        {nested(SceneFileCheck::maxNesting - 1, "Cube {}"), true},
        {nested(SceneFileCheck::maxNesting, "Cube {}"), false},
        {nested(30000, ""), false}, // would overflow the stack while being read
        {"Separator {\n" + nested(SceneFileCheck::maxNesting - 2, "Cube {} # {{{{\n") + "}", true},
        {nested(SceneFileCheck::maxNesting - 1, "Info { string \"{{ \\\" {{\" }"), true},
    };
    // Every case is loaded with stderr captured, so the refusal report can be matched.
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        SoSeparator *root = loadSceneText(c.scene);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(root != nullptr, c.loads) << c.scene.substr(0, 40) << ": " << err;
        if (!c.loads) {
            // The report states the limit as 1000 levels.
            EXPECT_NE(err.find("more than 1000 levels cannot be read"), std::string::npos) << err;
        }
        // Only a scene that loaded is released.
        if (root)
            releaseRecursionScene(root);
    }
}

// The triangles covering some area that a callback action gets from `root`,
// corners in object space (a face left out stays as triangles of no area).
static std::vector<SbVec3f> triangleCorners(SoNode *root) {
    // The callback is registered for SoShape's type, which catches every shape.
    std::vector<SbVec3f> corners;
    SoCallbackAction ca;
    ca.addTriangleCallback(
        SoShape::getClassTypeId(),
        [](void *data, SoCallbackAction *, const SoPrimitiveVertex *a, const SoPrimitiveVertex *b,
           const SoPrimitiveVertex *c) {
            const SbVec3f &p = a->getPoint(), &q = b->getPoint(), &r = c->getPoint();
            // A zero cross product means a triangle of no area, such as one left from a face that
            // was left out; it adds no corners.
            if ((q - p).cross(r - p).length() == 0)
                return;
            for (const SbVec3f &corner : {p, q, r})
                static_cast<std::vector<SbVec3f> *>(data)->push_back(corner);
        },
        &corners);
    // The corners are in object space: the callback adds them without applying any transform.
    ca.apply(root);
    return corners;
}

// Each kept triangle added three corners.
static int triangles(SoNode *root) {
    return static_cast<int>(triangleCorners(root).size() / 3);
}

// The shared Quad uses coordIndex 3. That index fits under the first Coordinate3's four points but
// not under the second's three, so the face is left out at the second visit only, in triangles,
// bounding boxes and picking alike.
TEST(VertexShapes, AreLeftOutAtEveryVisitWhereTheirIndicesDoNotFit) {
    // One face set with index 3, under four coordinates and then under three.
    SoSeparator *root = readSceneText(
        "Separator { Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
        "  DEF Quad IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\n"
        "DEF Three Separator { Coordinate3 { point [ 5 0 0, 6 0 0, 6 1 0 ] } USE Quad }\n");
    ASSERT_NE(root, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(triangles(root), 2); // the first visit only
    SoGetBoundingBoxAction box(SbViewportRegion(100, 100));
    box.apply(root);
    // A second quad, if drawn, would reach past x = 5.
    EXPECT_LT(box.getBoundingBox().getMax()[0], 1.5f); // nothing near x = 5
    box.apply(SoNode::getByName("Three"));
    // Applied to Three alone, the only shape is the left-out quad, so the box stays empty.
    EXPECT_TRUE(box.getBoundingBox().isEmpty());
    SoRayPickAction pick(SbViewportRegion(100, 100));
    // A ray down the z axis at x = 5.5 passes where the second quad would be.
    pick.setRay(SbVec3f(5.5f, 0.2f, 10), SbVec3f(0, 0, -1));
    pick.apply(root);
    EXPECT_EQ(pick.getPickedPoint(), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Three actions visited the shape, yet the warning appears exactly once, naming the shape and
    // the number of coordinates in effect.
    EXPECT_EQ(
        err,
        "tessvane: warning: the IndexedFaceSet \"Quad\": 1 face of 1 left out: coordIndex 3 is "
        "outside the 3 coordinates in effect\n");
    // The first visit's quad is still pickable after the warning.
    pick.setRay(SbVec3f(0.5f, 0.2f, 10), SbVec3f(0, 0, -1));
    pick.apply(root);
    EXPECT_NE(pick.getPickedPoint(), nullptr);
    // The scene was read with readSceneText, and is freed with a plain unref.
    root->unref();
}

// Faces, not shapes: an empty face holds nothing and is skipped silently; a
// face whose indices do not fit is left out alone, and the report says how
// many of how many. The box holds the faces drawn.
TEST(VertexShapes, OnlyTheFacesThatDoNotFitAreLeftOut) {
    // Two unit squares: points 0 to 3 span x 0 to 1, and points 4 to 7 span x 2 to 3.
    const std::string coordinates =
        "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0, 2 0 0, 3 0 0, 3 1 0, 2 1 0 ] }\n";
    struct {
        const char *shape, *sameAs; // sameAs: the faces the shape should give
        const char *report;         // "" for none
        // A box ignores materials and normals, so a face refused for a material or normal index
        // still counts in its box.
        bool boxAsSame = true;      // false: a box knows no materials or normals
    } cases[] = {
        {"IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1 ] }",
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7, -1 ] }", ""},
        {"IndexedFaceSet { coordIndex [ -1, 0, 1, 2, 3, -1, -1, -1, 4, 5, 6, 7 ] }",
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7 ] }", ""},
        {"IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 9, -1, 4, 5, 6, 7, -1 ] }",
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7, -1 ] }",
         "the IndexedFaceSet: 1 face of 3 left out: coordIndex 9 is outside the 8 coordinates"},
        {"IndexedFaceSet { coordIndex [ 0, 1, 2, -7, -1, 4, 5, 6, 7, -1, -1 ] }",
         "IndexedFaceSet { coordIndex [ 4, 5, 6, 7, -1 ] }",
         "the IndexedFaceSet: 1 face of 2 left out: coordIndex -7 is outside"},
        {"Material { diffuseColor [ 1 0 0, 0 1 0 ] } MaterialBinding { value PER_FACE_INDEXED }\n"
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7, -1 ] materialIndex [ 1, 2 ] }",
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }",
         "1 face of 2 left out: materialIndex 2 is outside the 2 materials", false},
        {"Normal { vector [ 0 0 1 ] } NormalBinding { value PER_VERTEX_INDEXED }\n"
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 4, 5, 6, 7 ]\n"
         "                 normalIndex [ 0, 0, 0, 0, -1, 0, 0, 3, 0 ] }",
         "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }",
         "1 face of 2 left out: normalIndex 3 is outside the 1 normals", false},
    };
    std::vector<SoSeparator *> roots; // kept to the end: each shape is reported once
    for (const auto &c : cases) {
        // Each case is compared with a scene holding only the faces it should keep.
        SoSeparator *root = readSceneText(coordinates + c.shape);
        SoSeparator *same = readSceneText(coordinates + c.sameAs);
        ASSERT_NE(root, nullptr) << c.shape;
        ASSERT_NE(same, nullptr) << c.sameAs;
        // Only the first actions on root are captured; each shape reports once, so later visits
        // would print nothing.
        testing::internal::CaptureStderr();
        std::vector<SbVec3f> corners = triangleCorners(root);
        SoGetBoundingBoxAction box(SbViewportRegion(100, 100)), sameBox(SbViewportRegion(100, 100));
        box.apply(root);
        std::string err = testing::internal::GetCapturedStderr();
        // The reference scene is measured outside the capture; its output is not part of err.
        sameBox.apply(same);
        EXPECT_EQ(corners, triangleCorners(same)) << c.shape;
        if (c.boxAsSame) {
            EXPECT_EQ(box.getBoundingBox().getMin(), sameBox.getBoundingBox().getMin()) << c.shape;
            EXPECT_EQ(box.getBoundingBox().getMax(), sameBox.getBoundingBox().getMax()) << c.shape;
        }
        // An empty report string means no output is expected.
        if (*c.report == 0)
            EXPECT_EQ(err, "") << c.shape;
        else
            EXPECT_NE(err.find(c.report), std::string::npos) << c.shape << ": " << err;
        roots.push_back(root);
        // same is freed at once; root is kept until the end so that no later shape is reported in
        // its place.
        same->unref();
    }
    for (SoSeparator *root : roots)
        root->unref();
}

TEST(Loading, TheChecksOfTheToolkitsReaderAndDrawingAreInForce) {
    // All of ToolkitGuard's checks on the toolkit's reader and drawing must be active.
    EXPECT_TRUE(ToolkitGuard::allInForce());
}

TEST(Loading, WhatTheToolkitsReaderCannotTakeIsRefusedAndTheRestRead) {
    // The toolkit copies the first line into a 256-byte stack buffer unchecked.
    const std::string header = "#Inventor V2.1 ascii";
    struct {
        std::string path;
        std::string text;   // written to `path` unless empty
        const char *report; // nullptr: loads
    } cases[] = {
        {"/tmp/tessvane-header-255.iv",
         header + std::string(SceneFileCheck::maxHeaderLine - header.size(), ' ') + "\nCube {}\n",
         nullptr},
        {"/tmp/tessvane-header-256.iv",
         header + std::string(SceneFileCheck::maxHeaderLine + 1 - header.size(), ' ') +
             "\nCube {}\n",
         "the first line has 256 characters; a header line may have at most 255"},
        {"/tmp/tessvane-header-long.iv", header + std::string(100000, '#') + "\nCube {}\n",
         "the first line has 100020 characters"},
        // Only a word read as a number, a boolean or a pixel goes into a 32-byte
        // buffer: 31 characters fit there; names, quoted text, comments and
        // scenes written without blanks are free.
        {"/tmp/tessvane-word-free.iv",
         header + "\nDEF " + std::string(100000, 'N') + " Separator{Separator{Info{string \"" +
             std::string(100000, 's') + "\"}Cube{}}} # " + std::string(1000, 'c') + "\n" +
             "Switch{whichChild " + std::string(30, '0') + "1 Cube{}}\n" +
             "DirectionalLight { on TRUE } Texture2 { image 1 1 1 0x" + std::string(29, '0') +
             "} \n",
         nullptr},
        {"/tmp/tessvane-word-digits.iv",
         header + "\nSwitch {\n whichChild " + std::string(32, '1') + " }\n",
         "\"1111111111111111111111111111111...\" is longer than 31 characters"},
        {"/tmp/tessvane-word-boolean.iv",
         header + "\nDirectionalLight { on TRUE" + std::string(100, 'E') + " }\n",
         "\"TRUEEEEEEEEEEEEEEEEEEEEEEEEEEEE...\" is longer than 31 characters"},
        {"/tmp/tessvane-word-pixel.iv",
         header + "\nTexture2 { image 1 1 1 0x" + std::string(30, '0') + "}\n",
         "is longer than 31 characters; a number, a boolean or a pixel value"},
        // Messages quoting long names are cut short; unknown type names are
        // not looked for as shared objects (whose paths go into a 112-byte buffer).
        {"/tmp/tessvane-long-use.iv",
         header + "\nSeparator { USE " + std::string(20000, 'U') + " }\n", "UUUUUUUU..."},
        {"/tmp/tessvane-long-file-name.iv",
         header + "\nFile { name \"" + std::string(20000, 'F') + "\" }\n", "FFFFFFFF..."},
        {"/tmp/tessvane-long-type.iv", header + "\n" + std::string(300, 'T') + " {}\n",
         "Unknown class \"TTTTTTTT"},
        {"/tmp/tessvane-long-quoted-type.iv",
         header + "\nSeparatorKit { childList NodeKitListPart { containerTypeName \"" +
             std::string(300, 'T') + "\" } }\n",
         "Given container type is not derived from Group"},
        // The toolkit's upgrade of old files frees a recursion still in use on a read error.
        {"/tmp/tessvane-v1-use.iv",
         "#Inventor V1.0 ascii\nDEF A Separator { Cube {} Separator { USE A } }\n",
         "a file in the V1.0 format may not USE nodes"},
        {"/tmp/tessvane-v1.iv", "#Inventor V1.0 ascii\nSeparator { Cube {} } # USE\n", nullptr},
        // The reader goes on with a node it never set.
        {"/tmp/tessvane-ends-in-use.iv", header + "\nSeparator { Cube {} }\nUSE # A\n",
         "the file ends in USE without a name"},
        {"/tmp/tessvane-use-comment.iv", header + "\nUSE# A\n", "ends in USE without a name"},
        // A binary file is read in a child process first: the toolkit trusts
        // its lengths (here the length of the first name, 2^31 - 1).
        {dataFile("binary.iv"), "", nullptr},
        {dataFile("binary_damaged.iv"), "",
         "binary format ends the reader (an exception, such as running out of memory)"},
        {"/dev/zero", "", "/dev/zero: this is no regular file; it cannot be read"},
        {"/tmp", "", "/tmp: this is no regular file; it cannot be read"},
    };
    // A case is written to disk only if it has text; data files and device paths are used as they
    // stand.
    for (const auto &c : cases) {
        if (!c.text.empty()) {
            FILE *f = fopen(c.path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.text.c_str(), f);
            fclose(f);
        }
        testing::internal::CaptureStderr();
        SoSeparator *root = loadRecursionFile(c.path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // A case loads exactly when it has no report.
        EXPECT_EQ(root != nullptr, c.report == nullptr) << c.path << ": " << err;
        if (c.report) {
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        }
        if (root)
            releaseRecursionScene(root);
        // Only files this test wrote are removed.
        if (!c.text.empty())
            unlink(c.path.c_str());
    }
}

// The brace limit counts all levels across included files. For the first load, a.iv and b.iv each
// give 399 separators plus the File node's braces, making 400 each. c.iv gives 199 plus the Cube's
// braces, making 200. The total of 1000 is allowed.
TEST(Loading, BracesNestAtMost1000DeepCountingTheFilesIncludingAFile) {
    char dirTemplate[] = "/tmp/tessvane-nesting-XXXXXX";
    std::string dir = mkdtemp(dirTemplate);
    // Each file nests `levels` separators around a Cube or a File node
    // including the next file, whose own braces make one level more.
    auto write = [&](const std::string &name, int levels, const std::string &next) {
        std::string path = dir + "/" + name;
        // Absolute paths, so each File node finds its file whatever the working directory.
        std::string inner = next.empty() ? "Cube {}" : "File { name \"" + dir + "/" + next + "\" }";
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr) << path;
        fprintf(f, "#Inventor V2.1 ascii\n%s", nested(levels, inner).c_str());
        fclose(f);
        return path;
    };
    std::vector<std::string> paths = {write("a.iv", 399, "b.iv"), write("b.iv", 399, "c.iv"),
                                      write("c.iv", 199, ""), write("d.iv", 200, "")};
    SoSeparator *root = loadRecursionFile(paths[0].c_str()); // 400 + 400 + 200 levels
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(shapeMatrices(root, SoCube::getClassTypeId()).size(), 1u);
    releaseRecursionScene(root);

    paths.push_back(write("e.iv", 399, "f.iv"));
    // d.iv has 200 separators plus the Cube's braces, making 201. Below 800 levels from e.iv and
    // f.iv, that is 1001.
    paths.push_back(write("f.iv", 399, "d.iv")); // 400 + 400 + 201 levels: one too many
    testing::internal::CaptureStderr();
    // paths[4] is e.iv.
    root = loadRecursionFile(paths[4].c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(err.find("d.iv: nodes nest 201 deep in it, below 800 levels in the files that "
                       "include it; more than 1000 levels cannot be read"),
              std::string::npos)
        << err;
    for (const std::string &path : paths)
        unlink(path.c_str());
    rmdir(dir.c_str());
}

// Set-up actions are counted by RecursionInitAction::getNumConstructed; a second load must not add
// one.
TEST(Loading, OneSetUpActionServesEveryLoad) {
    SoSeparator *first = loadSceneText("Cube {}");
    ASSERT_NE(first, nullptr);
    int built = RecursionInitAction::getNumConstructed();
    EXPECT_EQ(built, 1);
    SoSeparator *second = loadSceneText("Sphere {}");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RecursionInitAction::getNumConstructed(), built);
    releaseRecursionScene(first);
    releaseRecursionScene(second);
}

// Loop contains itself through a Group with no RecursionSeparator in between. The load is refused,
// the report names the file and the node and mentions RecursionSeparator, and the loop is freed.
TEST(Loading, ACycleThatPassesNoRecursionSeparatorIsRejectedAndFreed) {
    // Cube first: the reader makes the root separator, which the watch can outlive.
    std::string file = writeTempScene("Cube {}\n"
                                      "DEF Loop Separator { Cube {} Group { USE Loop } }\n");
    testing::internal::CaptureStderr();
    SoSeparator *root = loadRecursionFile(file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(err.find(file), std::string::npos) << err;
    EXPECT_NE(err.find("Separator node \"Loop\""), std::string::npos) << err;
    EXPECT_NE(err.find("RecursionSeparator"), std::string::npos) << err;
    // A named node's name is looked up through the node itself, so a null lookup shows Loop was
    // destroyed.
    EXPECT_EQ(SoNode::getByName("Loop"), nullptr); // freed: its name went with it
    unlink(file.c_str());
}

// Each L(i) uses L(i-1) twice, so there are 2^40 paths from L40 down to the cube. whichChild -1
// selects no child, so set-up enters none of them.
TEST(Loading, TheCycleCheckWalksSharedSubgraphsOnce) {
    // 2^40 paths lead to the cube; the set-up enters nothing below the plain
    // switch, so only a check that re-walked shared nodes could take long.
    std::string scene = "Switch { whichChild -1 DEF L0 Group { Cube {} }\n";
    // Forty doubling levels build the 2^40 paths.
    for (int i = 1; i <= 40; i++)
        scene += "DEF L" + std::to_string(i) + " Group { USE L" + std::to_string(i - 1) + " USE L" +
                 std::to_string(i - 1) + " }\n";
    scene += "}\n";
    SoSeparator *root = loadSceneText(scene);
    ASSERT_NE(root, nullptr);
    // Reaching this point shows the check finished in reasonable time.
    releaseRecursionScene(root);
}

} // namespace

namespace {

// A recursion that passes through no RecursionSwitch only warns; the scene still loads.
TEST(Loading, WarnsOfRecursionsThatNoSwitchCanEnd) {
    // Loop recurses through a recursion separator only; Fine has a switch.
    std::string file = dataFile("unswitched.iv");
    testing::internal::CaptureStderr();
    SoSeparator *root = loadRecursionFile(file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(root, nullptr); // a warning, not an error
    // The output is exactly one warning line, naming the file and the node above the
    // RecursionSeparator; nothing is printed for Fine.
    EXPECT_EQ(
        err, file + ": warning: the recursion through the RecursionSeparator below \"Loop\" passes "
                    "through no RecursionSwitch; only the runaway limit can stop it\n");
    releaseRecursionScene(root);
}

} // namespace

namespace {

// Unlike a plain Switch, both level-of-detail kinds have every child set up, including calculators
// nested inside a Separator, and released again.
TEST(SetUp, EveryChildOfALevelOfDetailGroupIsPreparedAndReleased) {
    for (const char *kind : {"LevelOfDetail", "LOD"}) {
        int before = RecursionElement::getCount();
        SoSeparator *root = loadSceneText(
            std::string(kind) + " { Cube {} DEF Near RecursionCalculator { expression "
                                "\"lodNear=1\" } Separator { DEF Far RecursionCalculator { "
                                "expression \"lodFar=1\" } } }\n");
        ASSERT_NE(root, nullptr) << kind;
        EXPECT_NE(static_cast<RecursionCalculator *>(SoNode::getByName("Near"))->field, nullptr);
        EXPECT_NE(static_cast<RecursionCalculator *>(SoNode::getByName("Far"))->field, nullptr);
        // Two more: lodNear and lodFar.
        EXPECT_EQ(RecursionElement::getCount(), before + 2) << kind;
        releaseRecursionScene(root);
        // Release gives back exactly the two set-up registered.
        EXPECT_EQ(RecursionElement::getCount(), before) << kind;
    }
}

} // namespace
