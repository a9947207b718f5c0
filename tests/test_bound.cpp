// Bound transform nodes, the bound colour and the random variable node.
#include "TestScenes.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

SbVec3f translationOf(const SbMatrix &m) {
    return SbVec3f(m[3][0], m[3][1], m[3][2]);
}

// Defined below: the generator computed independently of the program.
float firstDraw(int32_t s);

TEST(BoundTransforms, EachRecursionLevelAppliesItsOwnValues) {
    // Level k (k = 1..4) translates by (k, 0, 0), turns about z by the first
    // number of the random sequence seeded with k, and halves the size; a face
    // set on the node type's own coordinates stands at every level.
    SoSeparator *root = loadSceneText(
        "RecursionCalculator { expression \"bLevel=0\" }\n"
        "DEF Level Separator {\n"
        "  RecursionCalculator { expression \"bLevel=bLevel+1\" }\n"
        "  RecursionCalculator { expression \"step3=vec3f(bLevel,0,0)\" }\n"
        "  RecursionCalculator { expression \"size3=vec3f(0.5,0.5,0.5)\" }\n"
        "  RecursionCalculator { expression \"turn=bLevel\" }\n"
        "  RecursionRandom { expression \"turn\" seed -1 }\n"
        "  RecursionTranslation { expression \"step3\" }\n"
        "  RecursionRotationXYZ { axis Z expression \"turn\" }\n"
        "  RecursionScale { expression \"size3\" }\n"
        "  Cube {}\n"
        "  RecursionCoordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
        "  FaceSet { numVertices 3 }\n"
        "  RecursionSwitch { expression \"bLevel<4\" Group {} RecursionSeparator { USE Level } }\n"
        "}\n");
    ASSERT_NE(root, nullptr);
    std::vector<SbMatrix> m = shapeMatrices(root, SoCube::getClassTypeId());
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(shapeMatrices(root, SoFaceSet::getClassTypeId()).size(), 4u);

    // The same placements composed independently, level by level.
    SbMatrix expected = SbMatrix::identity();
    for (int k = 1; k <= 4; k++) {
        SbMatrix t, r, s;
        t.setTranslate(SbVec3f(k, 0, 0));
        r.setRotate(SbRotation(SbVec3f(0, 0, 1), firstDraw(k)));
        s.setScale(0.5f);
        expected = s * r * t * expected; // row vectors: the innermost transform first
        EXPECT_TRUE(m[k - 1].equals(expected, 1e-4f)) << "level " << k;
    }
    releaseRecursionScene(root);
}

TEST(BoundTransforms, NamesAreUsedWholeAndMustHaveTheRightKind) {
    SoDB::createGlobalField("bPlace3", SoSFVec3f::getClassTypeId());
    struct {
        const char *node;
        const char *condition;
    } cases[] = {
        {"RecursionTranslation { translation 1 0 0 expression \" bPlace3\" }",
         "which no expression or random node creates before it"},
        {"RecursionTranslation { translation 1 0 0 expression \"bPlace3 \" }",
         "which no expression or random node creates before it"},
        {"RecursionScale { scaleFactor 1 1 1 expression \"nothing3\" }",
         "which no expression or random node creates before it"},
        {"RecursionRotationXYZ { expression \"bPlace3\" }", "which is a vector, not a scalar"},
        {"RecursionTranslation { translation 1 0 0 expression \"bScalar\" }",
         "which is a scalar, not a vector"},
    };
    SoDB::createGlobalField("bScalar", SoSFFloat::getClassTypeId());
    static_cast<SoSFVec3f *>(SoDB::getGlobalField("bPlace3"))->setValue(7, 7, 7);
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        SoSeparator *root = loadSceneText(std::string(c.node) + "\nCube {}\n");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(root, nullptr) << c.node;
        EXPECT_NE(err.find(c.condition), std::string::npos) << c.node << ": " << err;
        // Left unbound, the node acts with its file values: never (7, 7, 7).
        std::vector<SbMatrix> m = shapeMatrices(root, SoCube::getClassTypeId());
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(translationOf(m[0]), SbVec3f(7, 7, 7)) << c.node;
        releaseRecursionScene(root);
    }
}

// The platform's 48-bit generator, computed here independently: the first n
// numbers drawn after seeding with s, rounded to single precision.
std::vector<float> sequence(int32_t s, int n) {
    uint64_t x = (static_cast<uint64_t>(static_cast<uint32_t>(s)) << 16) | 0x330E;
    std::vector<float> numbers;
    for (int i = 0; i < n; i++) {
        x = (0x5DEECE66DULL * x + 0xB) & ((1ULL << 48) - 1);
        numbers.push_back(
            static_cast<float>(static_cast<double>(x) / static_cast<double>(1ULL << 48)));
    }
    return numbers;
}
float firstDraw(int32_t s) {
    return sequence(s, 1)[0];
}

// The random variable's value at every sphere of one callback traversal.
std::vector<float> drawsAtSpheres(SoNode *root, const char *var) {
    return valuesAtShapes(root, SoSphere::getClassTypeId(), var);
}

std::string threeDraws(const char *seed, const char *before = "") {
    return std::string(before) + "DEF Draw RecursionRandom { expression \"rnd\" seed " + seed +
           " }\nSphere {}\nUSE Draw\nSphere {}\nUSE Draw\nSphere {}\n";
}

TEST(RandomNode, TheSeedRule) {
    // seed 5: the same number, the first of seed 5's sequence, at every visit.
    SoSeparator *root = loadSceneText(threeDraws("5"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(drawsAtSpheres(root, "rnd"), std::vector<float>(3, firstDraw(5)));
    releaseRecursionScene(root);

    // seed 0 (and -0.5, which truncates to 0): the running sequence.
    for (const char *seed : {"0", "-0.5", "0.9"}) {
        root = loadSceneText(threeDraws(seed));
        srand48(42);
        std::vector<float> draws = drawsAtSpheres(root, "rnd");
        srand48(42);
        std::vector<float> expected;
        for (int i = 0; i < 3; i++)
            expected.push_back(static_cast<float>(drand48()));
        EXPECT_EQ(draws, expected) << seed;
        releaseRecursionScene(root);
    }

    // seed -1 (and -1.5): reseed from the variable's own value, set just before.
    root = loadSceneText(threeDraws("-1.5", "RecursionCalculator { expression \"rnd=9.7\" }\n"));
    // Then the variable holds a draw below 1, which truncates to 0: no
    // reseeding, so seed 9's sequence runs on.
    EXPECT_EQ(drawsAtSpheres(root, "rnd"), sequence(9, 3));
    releaseRecursionScene(root);
}

TEST(RandomNode, DrawsLieInTheUnitIntervalAndHugeSeedsAreClamped) {
    for (const char *seed : {"1e30", "-1e30", "3", "0"}) {
        SoSeparator *root = loadSceneText(threeDraws(seed));
        ASSERT_NE(root, nullptr);
        for (float v : drawsAtSpheres(root, "rnd")) {
            EXPECT_GE(v, 0.0f) << seed;
            EXPECT_LE(v, 1.0f) << seed;
        }
        releaseRecursionScene(root);
    }
    SoSeparator *root = loadSceneText(threeDraws("1e30"));
    EXPECT_EQ(drawsAtSpheres(root, "rnd")[0], firstDraw(INT32_MAX));
    releaseRecursionScene(root);
}

TEST(RandomNode, ANameTakenByAVectorIsReportedAndTheNodeDrawsNothing) {
    SoSFVec3f *taken =
        static_cast<SoSFVec3f *>(SoDB::createGlobalField("rTaken3", SoSFVec3f::getClassTypeId()));
    taken->setValue(1, 2, 3);
    testing::internal::CaptureStderr();
    SoSeparator *root = loadSceneText("RecursionRandom { expression \"rTaken3\" } Cube {}");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(err.find("already exists as a vector"), std::string::npos) << err;
    EXPECT_NE(err.find("rTaken3"), std::string::npos) << err;
    EXPECT_EQ(shapeMatrices(root, SoCube::getClassTypeId()).size(), 1u);
    EXPECT_EQ(taken->getValue(), SbVec3f(1, 2, 3));
    releaseRecursionScene(root);

    // A name ending in 3 made by a random node is a scalar.
    root = loadSceneText("RecursionRandom { expression \"rFresh3\" seed 2 } Cube {}");
    EXPECT_FLOAT_EQ(scalarVariable("rFresh3"), 0); // not drawn before a traversal
    shapeMatrices(root, SoCube::getClassTypeId());
    EXPECT_FLOAT_EQ(scalarVariable("rFresh3"), firstDraw(2));
    releaseRecursionScene(root);
}

// The diffuse colour in effect at every cube one callback traversal reaches.
std::vector<SbColor> coloursAtCubes(SoNode *root) {
    std::vector<SbColor> colours;
    SoCallbackAction ca;
    ca.addPreCallback(
        SoCube::getClassTypeId(),
        [](void *data, SoCallbackAction *action, const SoNode *) {
            static_cast<std::vector<SbColor> *>(data)->push_back(
                SoLazyElement::getDiffuse(action->getState(), 0));
            return SoCallbackAction::CONTINUE;
        },
        &colours);
    ca.apply(root);
    return colours;
}

// Four levels whose colour node reads `value3` (over the level k = 0..3).
std::string colourLevels(const char *value3, const char *node) {
    return std::string("RecursionCalculator { expression \"cLevel=0\" }\n"
                       "DEF Level Separator {\n"
                       "  RecursionCalculator { expression \"cColour3=") +
           value3 + "\" }\n  " + node +
           "\n  Cube {}\n"
           "  RecursionCalculator { expression \"cLevel=cLevel+1\" }\n"
           "  RecursionSwitch { expression \"cLevel<4\" Group {} RecursionSeparator { USE Level "
           "} }\n}\n";
}

void expectColours(const std::vector<SbColor> &got, const std::vector<SbColor> &wanted) {
    ASSERT_EQ(got.size(), wanted.size());
    for (size_t i = 0; i < got.size(); i++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[i][c], wanted[i][c], 1e-5f) << "level " << i << " component " << c;
}

TEST(BoundColour, EachLevelHasTheColourOfItsVariable) {
    // Red, green and blue values as they are
    SoSeparator *root = loadSceneText(colourLevels(
        "vec3f(cLevel*0.25,0.5,1-cLevel*0.25)", "RecursionBaseColor { expression \"cColour3\" }"));
    ASSERT_NE(root, nullptr);
    expectColours(coloursAtCubes(root), {SbColor(0, 0.5f, 1), SbColor(0.25f, 0.5f, 0.75f),
                                         SbColor(0.5f, 0.5f, 0.5f), SbColor(0.75f, 0.5f, 0.25f)});
    releaseRecursionScene(root);

    // Hue in turns (a third a level: red, green, blue, and red again, as
    // the hue wraps), saturation and value
    root = loadSceneText(colourLevels("vec3f(cLevel/3,1,1-cLevel*0.25)",
                                      "RecursionBaseColor { expression \"cColour3\" hsv TRUE }"));
    ASSERT_NE(root, nullptr);
    expectColours(coloursAtCubes(root), {SbColor(1, 0, 0), SbColor(0, 0.75f, 0),
                                         SbColor(0, 0, 0.5f), SbColor(0.25f, 0, 0)});
    // The set-up bound it and the tear-down lets it go again
    SoSearchAction search;
    search.setType(RecursionBaseColor::getClassTypeId());
    search.apply(root);
    ASSERT_NE(search.getPath(), nullptr);
    RecursionBaseColor *node = static_cast<RecursionBaseColor *>(search.getPath()->getTail());
    node->ref();
    EXPECT_TRUE(node->isBound());
    releaseRecursionScene(root);
    EXPECT_FALSE(node->isBound());
    node->unref();
}

TEST(BoundColour, ValuesOutsideTheRangeAreClampedWithOneWarning) {
    testing::internal::CaptureStderr();
    SoSeparator *root = loadSceneText(
        colourLevels("vec3f(cLevel-1,0.5,2)", "RecursionBaseColor { expression \"cColour3\" }"));
    ASSERT_NE(root, nullptr);
    std::vector<SbColor> colours = coloursAtCubes(root);
    coloursAtCubes(root);
    std::string err = testing::internal::GetCapturedStderr();
    expectColours(colours, {SbColor(0, 0.5f, 1), SbColor(0, 0.5f, 1), SbColor(1, 0.5f, 1),
                            SbColor(1, 0.5f, 1)});
    // Once, at the node's line (the file's header and a blank line come first)
    const std::string says = ":6: warning: RecursionBaseColor bound to variable \"cColour3\" gets "
                             "-1 0.5 2, outside the colours it can show (red, green and blue each "
                             "from 0 to 1); it is clamped there (reported once)\n";
    ASSERT_GE(err.size(), says.size()) << err;
    EXPECT_EQ(err.substr(err.size() - says.size()), says) << err;
    EXPECT_EQ(err.find("warning"), err.rfind("warning")) << err;
    releaseRecursionScene(root);

    // As hue, saturation and value: any hue is one, the rest is clamped
    testing::internal::CaptureStderr();
    root = loadSceneText(colourLevels("vec3f(cLevel-2.5,2,1)",
                                      "RecursionBaseColor { expression \"cColour3\" hsv TRUE }"));
    ASSERT_NE(root, nullptr);
    expectColours(coloursAtCubes(root),
                  {SbColor(0, 1, 1), SbColor(0, 1, 1), SbColor(0, 1, 1), SbColor(0, 1, 1)});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("gets -2.5 2 1, outside the colours it can show (saturation and value "
                       "from 0 to 1; the hue wraps)"),
              std::string::npos)
        << err;
    releaseRecursionScene(root);
}

TEST(BoundColour, AVariableMissingOrOfTheWrongKindLeavesAPlainBaseColour) {
    SoDB::createGlobalField("cScalar", SoSFFloat::getClassTypeId());
    struct {
        const char *node;
        const char *says;
    } cases[] = {
        {"RecursionBaseColor { rgb 0.1 0.2 0.3 expression \"cNothing3\" }",
         "RecursionBaseColor bound to variable \"cNothing3\", which no expression or random node "
         "creates before it; the node is left unbound: assign the variable with a "
         "RecursionCalculator before it"},
        {"RecursionBaseColor { rgb 0.1 0.2 0.3 expression \"cScalar\" hsv TRUE }",
         "RecursionBaseColor bound to variable \"cScalar\", which is a scalar, not a vector; the "
         "node is left unbound (vector names end in 3)\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        SoSeparator *root = loadSceneText(std::string(c.node) + "\nCube {}\n");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(root, nullptr) << c.node;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        expectColours(coloursAtCubes(root), {SbColor(0.1f, 0.2f, 0.3f)});
        releaseRecursionScene(root);
    }
}

} // namespace
