// The engines that calculators and switches evaluate themselves (EngineLink)
// against the toolkit's own evaluation of the same engines: every traversal
// must reach the same shapes with the same matrices and variables, bit for
// bit, where the linked path could go another way.
#include "TestScenes.h"
#include "runtime/EngineLink.h"
#include "runtime/Recursion.h"

#include <Inventor/SbBox.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Appends the bits of `count` floats, as hexadecimal words
void appendBits(std::string &out, const float *values, int count) {
    // Each float is copied bit for bit into a 32-bit word rather than printed as a number, so 0
    // and -0, or two NaNs with different payloads, give different text. A word is a space and
    // eight hexadecimal digits, ten bytes with the terminator, which fits the twelve-byte buffer.
    for (int i = 0; i < count; i++) {
        uint32_t bits;
        memcpy(&bits, &values[i], sizeof(bits));
        char word[12];
        snprintf(word, sizeof(word), " %08x", bits);
        out += word;
    }
}

// The values of the named variables, bit for bit
std::string variableBits(const std::vector<std::string> &names) {
    // Builds " name=" followed by the value's words for each name in order, so two runs compare
    // equal only if every variable holds the same bits.
    std::string out;
    for (const std::string &name : names) {
        SoField *field = SoDB::getGlobalField(name.c_str());
        out += " " + name + "=";
        // A name that no scene has created yet has no global field and prints "none". Any field
        // that is not an SoSFVec3f is read as an SoSFFloat.
        if (field == nullptr)
            out += "none";
        else if (field->isOfType(SoSFVec3f::getClassTypeId()))
            appendBits(out, static_cast<SoSFVec3f *>(field)->getValue().getValue(), 3);
        else {
            float value = static_cast<SoSFFloat *>(field)->getValue();
            appendBits(out, &value, 1);
        }
    }
    return out;
}

// What the toolkit's actions see of a scene: at every shape a callback
// traversal reaches, its type, model matrix and the variables; the bounding
// box; the cubes a search finds and the matrix along the last one's path.
// Every random number generator the engines or random nodes draw from starts
// from the same seed.
std::string whatActionsSee(SoNode *root, const std::vector<std::string> &variables) {
    struct Seen {
        const std::vector<std::string> *variables;
        std::string text;
    } seen{&variables, ""};
    // All three C library generators are seeded with 1 before the actions run. Whichever one the
    // engines or random nodes draw from, the linked and the toolkit runs then see the same
    // numbers.
    srand48(1);
    srandom(1);
    srand(1);
    SoCallbackAction callback;
    // At each shape the record is a newline, the type name, the sixteen words of the model matrix,
    // and the variables as they stand at that moment. getModelMatrix()[0] is the first row, and
    // the sixteen floats are read on from it.
    callback.addPreCallback(
        SoShape::getClassTypeId(),
        [](void *data, SoCallbackAction *action, const SoNode *node) {
            auto *s = static_cast<Seen *>(data);
            s->text += std::string("\n") + node->getTypeId().getName().getString();
            appendBits(s->text, action->getModelMatrix()[0], 16);
            s->text += variableBits(*s->variables);
            return SoCallbackAction::CONTINUE;
        },
        &seen);
    callback.apply(root);

    // The bounding box action traverses the scene again after the callback traversal. A difference
    // that only a second traversal reveals therefore also shows in the low and high corners.
    SoGetBoundingBoxAction box(SbViewportRegion(100, 100));
    box.apply(root);
    SbVec3f low, high;
    box.getBoundingBox().getBounds(low, high);
    seen.text += "\nbox";
    appendBits(seen.text, low.getValue(), 3);
    appendBits(seen.text, high.getValue(), 3);

    // With ALL interest the search keeps a path to every cube. A matrix action applied to the last
    // path gives the transform accumulated along it.
    SoSearchAction search;
    search.setType(SoCube::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.apply(root);
    const SoPathList &paths = search.getPaths();
    seen.text += "\ncubes found " + std::to_string(paths.getLength());
    if (paths.getLength() > 0) {
        SoGetMatrixAction matrix(SbViewportRegion(100, 100));
        matrix.apply(paths[paths.getLength() - 1]);
        appendBits(seen.text, matrix.getMatrix()[0], 16);
    }
    // The variables are recorded once more after all three actions, so values left behind by the
    // later traversals are compared too.
    seen.text += variableBits(variables);
    return seen.text;
}

// Loads the scene, with the engines linked or left to the toolkit, and
// returns what the actions see of it. The variables start at 0, as a scene
// read first finds them, whatever the run before left in them.
std::string seenWith(bool linked, const std::string &scene,
                     const std::vector<std::string> &variables) {
    // Existing variables are reset to zero before loading, vectors to (0, 0, 0) and others as
    // floats, so the second run of a pair does not start from what the first left. Names with no
    // field yet are skipped.
    for (const std::string &name : variables) {
        SoField *field = SoDB::getGlobalField(name.c_str());
        if (field != nullptr && field->isOfType(SoSFVec3f::getClassTypeId()))
            static_cast<SoSFVec3f *>(field)->setValue(0, 0, 0);
        else if (field != nullptr)
            static_cast<SoSFFloat *>(field)->setValue(0);
    }
    // Linking is switched only while the scene is read and is then set back to true. The linked or
    // toolkit choice must therefore take effect at load time, and other tests keep linking on.
    EngineLink::setLinking(linked);
    SoSeparator *root = loadSceneText(scene);
    EngineLink::setLinking(true);
    // A failed load yields a fixed string instead of a record. The check on "\nbox" in the test
    // below catches that case even when both modes fail alike.
    if (root == nullptr)
        return "not loaded";
    std::string seen = whatActionsSee(root, variables);
    releaseRecursionScene(root);
    return seen;
}

// what names the case in failure messages. variables lists the names whose bits are recorded at
// each shape and at the end.
struct LinkCase {
    const char *what;
    const char *scene;
    std::vector<std::string> variables;
};

// Every scene recurses through USE L inside a RecursionSwitch whose condition eventually becomes
// false on a counter. The cases with two RecursionSeparators per level branch twice at each level.
// The variables are global fields, so a later read can see values that other levels wrote.
const LinkCase linkCases[] = {
    {"a calculator read twice in a level",
     "RecursionCalculator { expression \"ltD=6\" }\n"
     "RecursionCalculator { expression \"ltX=1\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltD=ltD-1\" }\n"
     "  DEF Twice RecursionCalculator { expression \"ltX=ltX*2+ltD\" }\n"
     "  Cube {}\n"
     "  USE Twice\n"
     "  Translation { translation 1 0 0 }\n"
     "  Sphere {}\n"
     "  RecursionSwitch { expression \"ltD>0\" Group {}\n"
     "    Group { RecursionSeparator { USE L } RecursionSeparator { USE L } } }\n"
     "}\n",
     {"ltD", "ltX"}},
    {"a variable written by random nodes between reads",
     "RecursionRandom { expression \"ltR\" seed 7 }\n"
     "RecursionCalculator { expression \"ltD=5\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltD=ltD-1\" }\n"
     "  RecursionCalculator { expression \"ltS=ltR*10\" }\n"
     "  RecursionRandom { expression \"ltR\" }\n"
     "  RecursionCalculator { expression \"ltT=ltR+ltS\" }\n"
     "  RecursionSwitch { expression \"ltR>0.5\" Cube {} Sphere {} }\n"
     "  RecursionRandom { expression \"ltR\" seed 3 }\n"
     "  RecursionCalculator { expression \"ltU=ltR\" }\n"
     "  Cone {}\n"
     "  RecursionSwitch { expression \"ltD>0\" Group {} RecursionSeparator { USE L } }\n"
     "}\n",
     {"ltD", "ltR", "ltS", "ltT", "ltU"}},
    {"values met again at other levels, vectors, signed zeros and no numbers",
     "RecursionCalculator { expression \"ltD=7\" }\n"
     "RecursionCalculator { expression \"ltP3=vec3f(0,0,0)\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltD=ltD-1\" }\n"
     "  RecursionCalculator { expression \"ltZ=ltD>3 ? 0 : -0\" }\n"
     "  RecursionSwitch { expression \"1/ltZ>0\" Cube {} Sphere {} }\n"
     "  RecursionCalculator { expression \"ltN=ltZ/ltZ\" }\n"
     "  RecursionSwitch { expression \"ltN==ltN\" Cone {} Cube {} }\n"
     "  RecursionCalculator { expression \"ltP3=ltP3+vec3f(ltD,1,ltZ)\" }\n"
     "  RecursionCalculator { expression \"ltQ3=normalize(ltP3*0)\" }\n"
     "  Translation { translation 0.5 0 0 }\n"
     "  RecursionSwitch { expression \"ltD>0\" Group {}\n"
     "    Group { RecursionSeparator { USE L } RecursionSeparator { USE L } } }\n"
     "}\n",
     {"ltD", "ltZ", "ltN", "ltP3", "ltQ3"}},
    {"more values than an engine keeps results for",
     "RecursionCalculator { expression \"ltC=0\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltC=ltC+1\" }\n"
     "  RecursionCalculator { expression \"ltM=fmod(ltC,100)\" }\n"
     "  RecursionSwitch { expression \"fmod(ltC*7,3)\" Cube {} Sphere {} Cone {} }\n"
     "  Translation { translation 0.01 0 0 }\n"
     "  RecursionSwitch { expression \"ltC<300\" Group {} RecursionSeparator { USE L } }\n"
     "}\n",
     {"ltC", "ltM"}},
    {"expressions that draw random numbers beside linked ones",
     "RecursionCalculator { expression \"ltD=4\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltD=ltD-1\" }\n"
     "  RecursionCalculator { expression \"ltK=rand(ltD)\" }\n"
     "  RecursionCalculator { expression \"ltJ=ltK*2\" }\n"
     "  RecursionSwitch { expression \"ltK>0.5\" Cube {} Sphere {} }\n"
     "  RecursionSwitch { expression \"ltD>0\" Group {}\n"
     "    Group { RecursionSeparator { USE L } RecursionSeparator { USE L } } }\n"
     "}\n",
     {"ltD", "ltK", "ltJ"}},
    {"a variable that both a bound node and engines read",
     "RecursionCalculator { expression \"ltD=5\" }\n"
     "DEF L Separator {\n"
     "  RecursionCalculator { expression \"ltD=ltD-1\" }\n"
     "  RecursionCalculator { expression \"ltA3=vec3f(ltD,1,0)\" }\n"
     "  RecursionTranslation { expression \"ltA3\" }\n"
     "  RecursionCalculator { expression \"ltB=ltA3[0]*2\" }\n"
     "  RecursionRotationXYZ { axis Z expression \"ltB\" }\n"
     "  Cube {}\n"
     "  RecursionSwitch { expression \"ltD>0\" Group {} RecursionSeparator { USE L } }\n"
     "}\n",
     {"ltD", "ltA3", "ltB"}},
};

// The toolkit run goes first and the linked run second, each through seenWith, which resets the
// variables. The records must match exactly, character for character.
TEST(EngineLinks, TraversalsSeeWhatTheToolkitsOwnEvaluationGives) {
    for (const LinkCase &c : linkCases) {
        std::string toolkit = seenWith(false, c.scene, c.variables);
        std::string linked = seenWith(true, c.scene, c.variables);
        // A single shape record already holds 144 characters of matrix words. Requiring "\nbox"
        // beyond offset 400 therefore rules out a record in which the callback met no shapes.
        EXPECT_NE(toolkit.find("\nbox"), std::string::npos) << c.what;
        EXPECT_GT(toolkit.find("\nbox"), 400u) << c.what; // shapes were reached
        EXPECT_EQ(linked, toolkit) << c.what;
    }
}

// A variable that only engines read in one scene is taken off the
// notification; a bound node of the next scene must still follow it.
TEST(EngineLinks, AVariableOnlyEnginesReadIsFollowedByABoundNodeOfTheNextScene) {
    // In the first scene only a calculator reads ltE3. In the second scene ltE3 is rewritten at
    // each level and a bound RecursionTranslation follows it, so the cube's matrix shows whether
    // the bound node still sees the new values.
    const char *first = "RecursionCalculator { expression \"ltE3=vec3f(1,2,3)\" }\n"
                        "RecursionCalculator { expression \"ltF=ltE3[1]\" }\n"
                        "Cube {}\n";
    const char *second = "RecursionCalculator { expression \"ltG=2\" }\n"
                         "DEF L Separator {\n"
                         "  RecursionCalculator { expression \"ltG=ltG-1\" }\n"
                         "  RecursionCalculator { expression \"ltE3=vec3f(ltG,0,0)\" }\n"
                         "  RecursionTranslation { expression \"ltE3\" }\n"
                         "  Cube {}\n"
                         "  RecursionSwitch { expression \"ltG>0\" Group {} "
                         "RecursionSeparator { USE L } }\n"
                         "}\n";
    std::string toolkit[2], linked[2];
    // Run 0 fills toolkit and run 1 fills linked. Within a run, the second scene is loaded after
    // the first has been released, so it meets ltE3 as the first scene's engines left it, apart
    // from the reset to zero in seenWith.
    for (int run = 0; run < 2; run++) {
        std::string *seen = run == 0 ? toolkit : linked;
        seen[0] = seenWith(run == 1, first, {"ltE3", "ltF"});
        seen[1] = seenWith(run == 1, second, {"ltE3", "ltG"});
    }
    // Both scenes must give the same record in each mode. A mismatch in the second record alone
    // means the bound node lost track of ltE3.
    EXPECT_EQ(linked[0], toolkit[0]);
    EXPECT_EQ(linked[1], toolkit[1]);
}

} // namespace
