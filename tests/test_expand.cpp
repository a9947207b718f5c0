// The expansion action: what each kind of node becomes, what is shared, and
// that the result draws what the recursive scene draws, where it draws it.
#include "TestScenes.h"
#include "runtime/Recursion.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoBaseColor.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoRotationXYZ.h>
#include <Inventor/nodes/SoScale.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTranslation.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

// Every node reachable from `root`, each once (the recursive scene has cycles).
std::set<SoNode *> reachable(SoNode *root) {
    // The nodes go into a set so that describe and placed can ask, in one lookup each, whether a
    // node belongs to the recursive scene or was made by the expansion.
    std::vector<SoNode *> nodes = reachableNodes(root);
    return std::set<SoNode *>(nodes.begin(), nodes.end());
}

// Visits every place of an acyclic graph in pre-order, a shared node at
// each of its places; fails the test on a cycle.
void forEachPlace(SoNode *node, const std::function<void(SoNode *)> &visit,
                  std::vector<SoNode *> &path) {
    // The path holds only the ancestors on the current descent, so a node found in it is its own
    // ancestor. A node shared by two sibling branches is not on the path when the second branch is
    // entered, so it is visited again, once per place.
    if (std::find(path.begin(), path.end(), node) != path.end()) {
        ADD_FAILURE() << "cycle at a " << node->getTypeId().getName().getString();
        return;
    }
    // The visitor sees a node before its children, so tallies such as places[node]++ count groups
    // as well as leaves.
    visit(node);
    // The node is pushed before descending and popped afterwards, so the path never holds siblings
    // and sharing is not taken for a cycle.
    path.push_back(node);
    // Only group-like nodes return a child list. Shapes and property nodes return NULL, which ends
    // the descent there.
    if (SoChildList *children = node->getChildren())
        for (int i = 0; i < children->getLength(); i++)
            forEachPlace((*children)[i], visit, path);
    path.pop_back();
}

// Starts the descent with an empty ancestor path.
void forEachPlace(SoNode *root, const std::function<void(SoNode *)> &visit) {
    std::vector<SoNode *> path;
    forEachPlace(root, visit, path);
}

// A one-line picture of an expansion: type, ":name" when named, the value of
// a transform, "[children]" of a node made by the expansion. A node of the
// recursive scene itself is marked "=" and not entered.
std::string describe(SoNode *node, const std::set<SoNode *> &original) {
    // For example, the unchanging File case reads "Separator[Group[=Cube]]": the root Separator
    // and a Group were made by the expansion, and the Cube was shared from the loaded scene.
    std::ostringstream s;
    // Original nodes are marked and their children left out. Entering a recursive scene node could
    // go round one of its cycles without end.
    if (original.count(node))
        s << "=";
    s << node->getTypeId().getName().getString();
    if (node->getName().getLength() > 0)
        s << ":" << node->getName().getString();
    // Only these four types print a value, because they are what the bound Recursion transform and
    // colour nodes become in the cases below.
    if (node->isOfType(SoTranslation::getClassTypeId())) {
        const SbVec3f &v = static_cast<SoTranslation *>(node)->translation.getValue();
        s << "(" << v[0] << " " << v[1] << " " << v[2] << ")";
    } else if (node->isOfType(SoScale::getClassTypeId())) {
        const SbVec3f &v = static_cast<SoScale *>(node)->scaleFactor.getValue();
        s << "(" << v[0] << " " << v[1] << " " << v[2] << ")";
    } else if (node->isOfType(SoRotationXYZ::getClassTypeId())) {
        SoRotationXYZ *r = static_cast<SoRotationXYZ *>(node);
        // Indexing the literal by the axis value turns X=0, Y=1, Z=2 into one letter, so a Z axis
        // prints "RotationXYZ(Z 0.5)".
        s << "("
          << "XYZ"[r->axis.getValue()] << " " << r->angle.getValue() << ")";
    } else if (node->isOfType(SoBaseColor::getClassTypeId())) {
        // Only the first colour is printed; each BaseColor in the expected strings carries one.
        const SbColor &c = static_cast<SoBaseColor *>(node)->rgb[0];
        s << "(" << c[0] << " " << c[1] << " " << c[2] << ")";
    }
    SoChildList *children = node->getChildren();
    // Children are listed only for nodes the expansion made, so a kept original group reads as its
    // type alone, e.g. "=Switch".
    if (!original.count(node) && children != NULL) {
        s << "[";
        for (int i = 0; i < children->getLength(); i++)
            s << (i ? " " : "") << describe((*children)[i], original);
        s << "]";
    }
    return s.str();
}

// The places in an expansion that the expansion itself filled: everywhere
// but below the nodes of the recursive scene.
long placed(SoNode *node, const std::set<SoNode *> &original) {
    // The node counts as one place even when it is original, but an original subtree adds nothing
    // more. "Separator[Group[=Cube]]" therefore gives 3, the figure compared with getNumNodes.
    long n = 1;
    SoChildList *children = node->getChildren();
    if (!original.count(node) && children != NULL)
        for (int i = 0; i < children->getLength(); i++)
            n += placed((*children)[i], original);
    return n;
}

// Compares the first nine characters, the length of "Recursion". Every type name starting with it,
// such as RecursionCalculator or RecursionSwitch, counts.
bool isRecursionType(SoNode *node) {
    return strncmp(node->getTypeId().getName().getString(), "Recursion", 9) == 0;
}

// Type and model matrix of every shape a callback action reaches.
struct Shape {
    SoType type;
    SbMatrix matrix;
    // Matrices are compared exactly, with no tolerance. Both traversals must compute bit-identical
    // model matrices for the vectors to be equal.
    bool operator==(const Shape &o) const { return type == o.type && matrix == o.matrix; }
};

std::vector<Shape> shapes(SoNode *root) {
    std::vector<Shape> found;
    // A callback action traverses as rendering does, applying transforms, switches and separators.
    // The model matrix at each shape is therefore where that shape is drawn.
    SoCallbackAction ca;
    ca.addPreCallback(
        SoShape::getClassTypeId(),
        [](void *data, SoCallbackAction *action, const SoNode *node) {
            static_cast<std::vector<Shape> *>(data)->push_back(
                {node->getTypeId(), action->getModelMatrix()});
            // CONTINUE lets the traversal go on past each shape to the rest of the scene.
            return SoCallbackAction::CONTINUE;
        },
        &found);
    ca.apply(root);
    return found;
}

// The values of all registered variables.
std::vector<SbVec3f> variables() {
    std::vector<SbVec3f> values;
    // Slots run from 0 to getCount()-1. A float slot is widened to (value, 0, 0), so both kinds
    // compare in one vector.
    for (int slot = 0; slot < RecursionElement::getCount(); slot++) {
        SoField *f = RecursionElement::getField(slot);
        if (RecursionElement::isVectorSlot(slot))
            values.push_back(static_cast<SoSFVec3f *>(f)->getValue());
        else
            values.push_back(SbVec3f(static_cast<SoSFFloat *>(f)->getValue(), 0, 0));
    }
    return values;
}

TEST(Expansion, OfEveryExampleDrawsTheSameShapesWhereTheRecursiveSceneDrawsThem) {
    std::vector<std::string> files = exampleFiles();
    EXPECT_GE(files.size(), 9u);
    for (const std::string &file : files) {
        SoSeparator *root = loadRecursionFile(file.c_str());
        ASSERT_NE(root, nullptr) << file;
        // Both traversals draw the same random numbers.
        srand48(11);
        std::vector<Shape> recursive = shapes(root);
        // Taken after the render-like traversal, so the check at 274 can require the expansion to
        // leave every variable as that traversal left it.
        std::vector<SbVec3f> after = variables();
        // Reseeding makes the expansion draw the same random sequence as shapes(root) did. Without
        // it, a scene that uses random numbers would expand to other positions and the comparison
        // at 277 would fail.
        srand48(11);
        RecursionExpandAction expander;
        expander.apply(root);
        SoNode *expansion = expander.getExpansion();
        // Incomplete means the action reported a group it could not unroll, as the test at 448
        // shows.
        EXPECT_TRUE(expander.isComplete()) << file;
        EXPECT_EQ(variables(), after) << file << ": variables not restored as rendering does";

        EXPECT_GT(recursive.size(), 0u) << file;
        // Vector equality compares shape by shape, so the order of drawing must match as well as
        // each type and matrix.
        EXPECT_TRUE(shapes(expansion) == recursive) << file;
        // forEachPlace also enters shared original subtrees, so no Recursion node may remain
        // anywhere reachable. The expansion must also be acyclic, or forEachPlace fails.
        forEachPlace(expansion, [&](SoNode *node) {
            EXPECT_FALSE(isRecursionType(node))
                << file << ": " << node->getTypeId().getName().getString();
        });
        // placed counts only the places the expansion filled. getNumNodes must count exactly
        // those, not the shared original subtrees below them.
        EXPECT_EQ(placed(expansion, reachable(root)), expander.getNumNodes()) << file;
        releaseRecursionScene(root);
    }
}

struct Case {
    // Label shown by SCOPED_TRACE when a case fails.
    const char *what;
    std::string scene;
    std::string expansion; // as described above
};

TEST(Expansion, OfEachKindOfNode) {
    // The file is removed by unlink after all cases have run.
    std::string cubeFile = writeTempScene("Cube {}\n");
    // In the first case xa starts at 2. The first visit of L lowers it to 1, so the switch takes
    // child 1, whose recursion separator becomes a Group around a second copy of L. There xa is 0,
    // and the switch takes the original empty Group.
    const Case cases[] = {
        {"recursion separators become groups, a recursion switch gives way to its choice, "
         "calculators leave nothing",
         "RecursionCalculator { expression \"xa=2\" }\n"
         "DEF L Separator { RecursionCalculator { expression \"xa=xa-1\" } Cube {}\n"
         "  RecursionSwitch { expression \"xa>0\" Group {} RecursionSeparator { USE L } } }\n",
         "Separator[Separator[=Cube Group[Separator[=Cube =Group]]]]"},
        {"bound transforms take the value of each visit",
         "RecursionCalculator { expression \"xp3=vec3f(1,2,3)\" }\n"
         "RecursionCalculator { expression \"xb=0.5\" }\n"
         "DEF T RecursionTranslation { expression \"xp3\" }\n"
         "RecursionScale { expression \"xp3\" }\n"
         "RecursionRotationXYZ { axis Z expression \"xb\" }\n"
         "RecursionCalculator { expression \"xp3=vec3f(4,5,6)\" }\n"
         "USE T\n",
         "Separator[Translation(1 2 3) Scale(1 2 3) RotationXYZ(Z 0.5) Translation(4 5 6)]"},
        {"a bound colour becomes a BaseColor of each visit's colour",
         "RecursionCalculator { expression \"xh3=vec3f(0,1,0.5)\" }\n"
         "DEF C RecursionBaseColor { expression \"xh3\" }\n"
         "RecursionCalculator { expression \"xh3=vec3f(1.5,1,1)\" }\n"
         "RecursionBaseColor { expression \"xh3\" hsv TRUE }\n"
         "RecursionCalculator { expression \"xh3=vec3f(2,0.25,-1)\" }\n"
         "USE C Cube {}\n",
         "Separator[BaseColor(0 1 0.5) BaseColor(0 1 1) BaseColor(1 0.25 0) =Cube]"},
        {"a plain switch with recursion below is a group of its choice, one without is kept",
         "RecursionCalculator { expression \"xs=1\" }\n"
         "Switch { whichChild 1 Cube {} Group { RecursionCalculator { expression \"xs=2\" } "
         "Sphere {} } }\n"
         "Switch { whichChild 0 Cone {} }\n",
         "Separator[Group[Group[=Sphere]] =Switch]"},
        {"a switch inheriting the choice of a recursion switch is resolved",
         "RecursionCalculator { expression \"xk=1\" }\n"
         "RecursionSwitch { expression \"xk\" Cube {} Group { Switch { whichChild -2 Cone {} "
         "Sphere {} } } }\n",
         "Separator[Group[Group[=Sphere]]]"},
        {"separators keep only the name Cache, unchanging ones are kept",
         "DEF Level Separator { RecursionCalculator { expression \"xq=1\" }\n"
         "  DEF Cache Separator { RecursionCalculator { expression \"xq=2\" } Cube {} }\n"
         "  DEF Cache Separator { Sphere {} } }\n",
         "Separator[Separator:Cache[=Cube] =Separator:Cache]"},
        {"a RecursionCoordinate3 becomes a Coordinate3",
         "DEF Pts RecursionCoordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
         "RecursionCalculator { expression \"xc=1\" }\n"
         "FaceSet {}\n",
         "Separator[Coordinate3 =FaceSet]"},
        {"a transform separator keeps its type",
         "TransformSeparator { RecursionCalculator { expression \"xt=1\" } Cube {} }\n"
         "Sphere {}\n",
         "Separator[TransformSeparator[=Cube] =Sphere]"},
        {"a File node becomes a group of its contents",
         "File { name \"" + dataFile("included.iv") + "\" }\n",
         "Separator[Group[Separator[Separator[=Sphere Group[Separator[=Sphere =Group]]]]]]"},
        {"an unchanging File node too", "File { name \"" + cubeFile + "\" }\n",
         "Separator[Group[=Cube]]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The loader's stderr is captured and dropped so it does not mix into the test output;
        // only the resulting scene is checked.
        testing::internal::CaptureStderr();
        SoSeparator *root = loadSceneText(c.scene);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(root, nullptr);
        std::vector<Shape> recursive = shapes(root);
        RecursionExpandAction expander;
        expander.apply(root);
        EXPECT_EQ(describe(expander.getExpansion(), reachable(root)), c.expansion);
        EXPECT_TRUE(shapes(expander.getExpansion()) == recursive);
        EXPECT_TRUE(expander.isComplete());
        releaseRecursionScene(root);
    }
    unlink(cubeFile.c_str());
}

TEST(Expansion, CopiesTheFieldsOfSeparatorsAndSharesConvertedCoordinates) {
    SoSeparator *root = loadSceneText(
        "RecursionCalculator { expression \"xd=3\" }\n"
        "DEF Level Separator { RecursionCalculator { expression \"xd=xd-1\" }\n"
        "  DEF Cache Separator { RecursionCoordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] } "
        "FaceSet {} }\n"
        "  RecursionSwitch { expression \"xd>0\" Group {} RecursionSeparator { USE Level } } }\n");
    ASSERT_NE(root, nullptr);
    RecursionExpandAction expander;
    expander.apply(root);
    SoSeparator *top = static_cast<SoSeparator *>(expander.getExpansion());
    ASSERT_TRUE(top->isOfType(SoSeparator::getClassTypeId()));
    EXPECT_EQ(top->renderCaching.getValue(), SoSeparator::ON); // as the loader left the root
    std::set<SoNode *> coordinates;
    // xd starts at 3, and each visit of Level lowers it: 2 and 1 recurse, 0 stops. That gives
    // three Level copies, OFF because they are not named Cache, each holding one Cache separator,
    // which is ON. Recursion separators become groups, not separators, so they are not counted.
    int cached = 0, uncached = 0;
    forEachPlace(top, [&](SoNode *node) {
        if (node->isOfType(SoCoordinate3::getClassTypeId())) {
            coordinates.insert(node);
            // Every place of the coordinate node is checked. point[1] confirms the points were
            // carried over from the RecursionCoordinate3.
            EXPECT_EQ(static_cast<SoCoordinate3 *>(node)->point.getNum(), 3);
            EXPECT_EQ(static_cast<SoCoordinate3 *>(node)->point[1], SbVec3f(1, 0, 0));
        }
        if (node->isOfType(SoSeparator::getClassTypeId()) && node != top) {
            // As the set-up left them: on in "Cache" separators only
            SoSeparator *sep = static_cast<SoSeparator *>(node);
            int mode = node->getName() == "Cache" ? SoSeparator::ON : SoSeparator::OFF;
            (mode == SoSeparator::ON ? cached : uncached)++;
            EXPECT_EQ(sep->renderCaching.getValue(), mode);
            EXPECT_EQ(sep->boundingBoxCaching.getValue(), mode);
            EXPECT_EQ(sep->renderCulling.getValue(), mode);
            EXPECT_EQ(sep->pickCulling.getValue(), mode);
        }
    });
    EXPECT_EQ(cached, 3);
    EXPECT_EQ(uncached, 3);
    // All three places hold one Coordinate3, so the converted coordinates are shared rather than
    // made once per visit.
    EXPECT_EQ(coordinates.size(), 1u);
    releaseRecursionScene(root);
}

// Freeing a node's place searches its list of parents from the start, so a
// node shared by every place of a big expansion would take minutes to free.
TEST(Expansion, HoldsANodeInAtMostSoManyPlacesAndCopiesItBeyond) {
    SoSeparator *root = loadSceneText("RecursionCalculator { expression \"td=10\" }\n"
                                      "DEF Node Separator { RecursionSwitch { expression \"td>0\"\n"
                                      "  Cube { width 3 }\n"
                                      "  Group { RecursionCalculator { expression \"td=td-1\" }\n"
                                      "    Scale { scaleFactor 0.5 0.5 0.5 }\n"
                                      "    Separator { Translation { translation -1 0 0 }\n"
                                      "      RecursionSeparator { USE Node } }\n"
                                      "    Separator { Translation { translation 1 0 0 }\n"
                                      "      RecursionSeparator { USE Node } } } } }\n");
    ASSERT_NE(root, nullptr);
    // Taken before expansion. The comparison at 444 needs the same matrices in the same order.
    std::vector<SbMatrix> recursive = shapeMatrices(root, SoCube::getClassTypeId());
    RecursionExpandAction expander;
    expander.apply(root);
    std::map<SoNode *, int> places;
    forEachPlace(expander.getExpansion(), [&](SoNode *node) { places[node]++; });
    int cubePlaces = 0; // without a limit, one cube in every place
    for (const auto &place : places)
        if (place.first->isOfType(SoCube::getClassTypeId()))
            cubePlaces = std::max(cubePlaces, place.second);
    // td counts down from 10, and each level with td>0 branches in two, so 2^10 = 1,024 cube
    // places share one node when no limit is set.
    EXPECT_EQ(cubePlaces, 1024);

    // The same action is reused; the second apply replaces the first result.
    expander.setMaxPlacesShared(256);
    expander.apply(root);
    places.clear();
    forEachPlace(expander.getExpansion(), [&](SoNode *node) { places[node]++; });
    std::set<SoNode *> cubes;
    for (const auto &place : places) {
        // The limit is checked only on nodes without children.
        if (place.first->getChildren() == NULL) {
            EXPECT_LE(place.second, 256) << place.first->getTypeId().getName().getString();
        }
        if (place.first->isOfType(SoCube::getClassTypeId())) {
            cubes.insert(place.first);
            // Copies made beyond the limit keep the original's field values.
            EXPECT_EQ(static_cast<SoCube *>(place.first)->width.getValue(), 3);
        }
    }
    // With a limit of 256, the 1,024 places need 1024 / 256 = 4 cube nodes.
    EXPECT_EQ(cubes.size(), 4u); // 1,024 places
    EXPECT_EQ(shapeMatrices(expander.getExpansion(), SoCube::getClassTypeId()), recursive);
    releaseRecursionScene(root);
}

TEST(Expansion, ReportsGroupsItCannotUnrollAndKeepsThem) {
    const char *kinds[] = {"Array", "MultipleCopy", "LOD", "PathSwitch"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        // Without recursion nodes below, the node is simply kept.
        for (bool recursive : {false, true}) {
            std::string scene = std::string(kind) + " { " +
                                (recursive ? "RecursionCalculator { expression \"xu=1\" } " : "") +
                                "Cube {} }\n";
            SoSeparator *root = loadSceneText(scene);
            ASSERT_NE(root, nullptr);
            RecursionExpandAction expander;
            testing::internal::CaptureStderr();
            expander.apply(root);
            std::string err = testing::internal::GetCapturedStderr();
            // The action is incomplete only when recursion lies below a group it cannot unroll.
            EXPECT_EQ(expander.isComplete(), !recursive);
            EXPECT_EQ(err, recursive ? std::string("tessvane: cannot expand the ") + kind +
                                           " node: it traverses its children several times or "
                                           "as the view decides, and recursion nodes lie below "
                                           "it\n"
                                     : "");
            // Without recursion, the expansion is the loaded root itself, "=Separator". With
            // recursion, a new Separator holds the group shared unexpanded, e.g.
            // "Separator[=Array]".
            EXPECT_EQ(describe(expander.getExpansion(), reachable(root)),
                      recursive ? std::string("Separator[=") + kind + "]" : "=Separator");
            releaseRecursionScene(root);
        }
    }
}

TEST(SetUp, EntersGroupsThatUseTheModelMatrix) {
    // Their doAction moves the model matrix, which the set-up and tear-down
    // traversals must carry; the expansion needs such scenes loaded.
    int before = RecursionElement::getCount();
    SoSeparator *root = loadSceneText(
        "TransformSeparator { DEF InTs RecursionCalculator { expression \"xmt=1\" } }\n"
        "Array { DEF InArray RecursionCalculator { expression \"xma=1\" } }\n"
        "MultipleCopy { matrix [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"
        "  DEF InCopy RecursionCalculator { expression \"xmc=1\" } }\n");
    ASSERT_NE(root, nullptr);
    // A non-null field shows the set-up traversal reached the calculator inside each of these
    // groups.
    for (const char *name : {"InTs", "InArray", "InCopy"})
        EXPECT_NE(static_cast<RecursionCalculator *>(SoNode::getByName(name))->field, nullptr)
            << name;
    EXPECT_GT(RecursionElement::getCount(), before);
    releaseRecursionScene(root);
    // Releasing the scene must unregister every slot its loading added.
    EXPECT_EQ(RecursionElement::getCount(), before);
}

TEST(Expansion, StopsRunawayRecursionWhereRenderingStops) {
    SoSeparator *root = loadRecursionFile(dataFile("runaway.iv").c_str());
    ASSERT_NE(root, nullptr);
    // The budget is restarted before each traversal, so rendering and expansion stop at the same
    // point.
    WorkBudget::startRun();
    testing::internal::CaptureStderr();
    size_t drawn = shapeMatrices(root, SoCube::getClassTypeId()).size();
    std::string renderReport = testing::internal::GetCapturedStderr();
    RecursionExpandAction expander;
    WorkBudget::startRun();
    testing::internal::CaptureStderr();
    expander.apply(root);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, renderReport);
    // A single line: the stop is reported once, not once per level past the limit.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_EQ(shapeMatrices(expander.getExpansion(), SoCube::getClassTypeId()).size(), drawn);
    // The expansion must hold exactly one sphere.
    EXPECT_EQ(shapeMatrices(expander.getExpansion(), SoSphere::getClassTypeId()).size(), 1u);
    releaseRecursionScene(root);
}

TEST(Expansion, CallsBackWithProgressAndReleasesItsResultAtTheNextApply) {
    // 2^10 cubes; every branching level is a separator, a group and two
    // recursion-separator groups.
    SoSeparator *root = loadSceneText(
        "RecursionCalculator { expression \"xl=0\" }\n"
        "DEF Twice Separator { RecursionCalculator { expression \"xl=xl+1\" }\n"
        "  RecursionSwitch { expression \"xl<11\" Cube {}\n"
        "    Group { RecursionSeparator { USE Twice } RecursionSeparator { USE Twice } } } }\n");
    ASSERT_NE(root, nullptr);
    std::vector<long> calls;
    RecursionExpandAction expander;
    // The callback fires each time the node count crosses a multiple of the interval.
    expander.setProgressCallback(
        [](void *data, long n) { static_cast<std::vector<long> *>(data)->push_back(n); }, &calls,
        1000);
    expander.apply(root);
    long total = expander.getNumNodes();
    // Over 3000, so at least three progress calls must have come.
    ASSERT_GT(total, 3000);
    EXPECT_EQ(shapeMatrices(expander.getExpansion(), SoCube::getClassTypeId()).size(), 1024u);
    std::vector<long> expected;
    for (long n = 1000; n <= total; n += 1000)
        expected.push_back(n);
    EXPECT_EQ(calls, expected);

    SoNode *first = expander.getExpansion();
    // The extra reference keeps the first expansion alive across the next apply, so its count can
    // be read afterwards.
    first->ref();
    int held = first->getRefCount();
    expander.apply(root);
    // The new apply released exactly the one reference the action held on its previous result.
    EXPECT_EQ(first->getRefCount(), held - 1);
    // Expanding the same scene again gives the same number of places.
    EXPECT_EQ(expander.getNumNodes(), total);
    first->unref();
    releaseRecursionScene(root);
}

} // namespace
