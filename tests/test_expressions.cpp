// Expression rewriting and the wiring of calculator engines.
#include "TestScenes.h"
#include "guards/ExpressionGuards.h"
#include "runtime/ExprPreprocessor.h"
#include "runtime/Recursion.h"
#include "runtime/RecursionLocation.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/engines/SoCalculator.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <gtest/gtest.h>
#include <unistd.h>

using EP = ExpressionPreprocessor;

namespace {

// The name table after a rewrite, as "name>letter" entries ("v" marks vectors).
std::string nameTable() {
    // Entries are joined by single spaces, so a rewrite that enters no names leaves the table as
    // "", which is the expectation for "k=rand(0)" and "x=".
    std::string table;
    for (int i = 0; i < EP::idCount; i++) {
        if (i)
            table += " ";
        // idTable holds the name as written and substIdTable the engine letter it became. For
        // example, "pos3=pos3+vec3f(0,len,0)" gives "pos3>Av len>a".
        table += std::string(EP::idTable[i].getString()) + ">" + EP::substIdTable[i];
        if (EP::isVector[i])
            table += "v";
    }
    return table;
}

// Rewrites a calculator expression as the wiring does; "" when it assigns nothing.
std::string rewriteCalculator(const char *expression) {
    // A negative result means no assignment was found, as for "a==b", "a!=b" and "". On success,
    // findRightHandSide leaves the text before '=' in EP::lhs with its spaces kept, as the "depth
    // " case shows.
    int rhs = EP::findRightHandSide(expression);
    if (rhs < 0)
        return "";
    // The target picks the engine output: a vector name (isVectorId, such as "pos3") writes oA and
    // any other name writes oa. The assigned name is not itself entered in the table unless it
    // also appears on the right, so "angle=M_PI/depth" enters only depth.
    EP::newExpr = EP::isVectorId(EP::lhs) ? "oA=" : "oa=";
    // parse appends the rewritten right side, starting at index rhs, to newExpr. It also fills the
    // name tables, giving scalars the letters a, b, … and vectors A, B, … in order of first
    // appearance.
    EP::parse(expression, rhs);
    return EP::newExpr.getString();
}

// One table row: the input, the expected lhs, the engine expression and the expected name table. A
// nullptr lhs means the expression assigns nothing, so lhs must stay as it was.
struct Rewrite {
    const char *expression;
    const char *lhs;       // nullptr: no assignment
    const char *rewritten; // the engine's expression
    const char *names;
};

// Notable rows follow. "2e3" keeps its digit and takes "e3" as a vector name. "Sin" and "PI" are
// not reserved, so they become names. Bytes outside names are copied through, so "ab\xc3\xa9c"
// yields the names ab and c. "many" fills all eight letters of each kind.
const Rewrite calculatorRewrites[] = {
    {"depth=depth-1", "depth", "oa=a-1", "depth>a"},
    {"x=x*x+y", "x", "oa=a*a+b", "x>a y>b"},
    {"pos3=pos3+vec3f(0,len,0)", "pos3", "oA=A+vec3f(0,a,0)", "pos3>Av len>a"},
    {"side3=normalize(cross(dir3,up3))", "side3", "oA=normalize(cross(A,B))", "dir3>Av up3>Bv"},
    {"angle=M_PI/depth", "angle", "oa=M_PI/a", "depth>a"},
    {"k=rand(0)", "k", "oa=rand(0)", ""},
    {"depth = depth - 1", "depth ", "oa= a - 1", "depth>a"},
    {"a==b", nullptr, "", ""},
    {"a!=b", nullptr, "", ""},
    {"a=!b", "a", "oa=!a", "b>a"},
    {"a=b==c", "a", "oa=a==b", "b>a c>b"},
    {"a<=b", "a<", "oa=a", "b>a"},
    {"x=", "x", "oa=", ""},
    {"s=2e3*t", "s", "oa=2A*a", "e3>Av t>a"},
    {"m=atan2(y,x)+log10(n)+M_SQRT1_2", "m", "oa=atan2(a,b)+log10(c)+M_SQRT1_2", "y>a x>b n>c"},
    {"r=Sin(t)+PI", "r", "oa=a(b)+c", "Sin>a t>b PI>c"},
    {"q=my_var+1", "q", "oa=a+1", "my_var>a"},
    {"v=ab\xc3\xa9"
     "c+ab",
     "v",
     "oa=a\xc3\xa9"
     "b+a",
     "ab>a c>b"},
    {"many=a+b+c+d+e+f+g+h+a3+b3+c3+d3+e3+f3+g3+h3", "many", "oa=a+b+c+d+e+f+g+h+A+B+C+D+E+F+G+H",
     "a>a b>b c>c d>d e>e f>f g>g h>h a3>Av b3>Bv c3>Cv d3>Dv e3>Ev f3>Fv g3>Gv h3>Hv"},
    {"", nullptr, "", ""},
};

TEST(ExpressionRewriting, CalculatorExpressions) {
    for (const Rewrite &c : calculatorRewrites) {
        // Seeding lhs with a known value lets the no-assignment rows prove that lhs is left
        // untouched.
        EP::lhs = "previous";
        std::string rewritten = rewriteCalculator(c.expression);
        EXPECT_EQ(rewritten, c.rewritten) << c.expression;
        EXPECT_STREQ(EP::lhs.getString(), c.lhs ? c.lhs : "previous") << c.expression;
        // The table is checked only when an assignment was found, because otherwise parse is not
        // called and the table still holds the previous row's names.
        if (c.lhs) {
            EXPECT_EQ(nameTable(), c.names) << c.expression;
        }
    }
}

// Switch expressions bypass findRightHandSide and are parsed from index 0 behind a preset "oa=".
// Even an '=' stays inside the rewritten text: "n=fmod(i,3)" becomes "oa=a=fmod(b,3)".
TEST(ExpressionRewriting, SwitchExpressionsAreRewrittenWholeBehindTheScalarOutput) {
    const Rewrite cases[] = {{"depth>0", nullptr, "oa=a>0", "depth>a"},
                             {"depth<=0?0:1", nullptr, "oa=a<=0?0:1", "depth>a"},
                             {"n=fmod(i,3)", nullptr, "oa=a=fmod(b,3)", "n>a i>b"}};
    for (const Rewrite &c : cases) {
        EP::lhs = "kept";
        // newExpr must be preset by hand here, since rewriteCalculator, which normally sets it, is
        // not used.
        EP::newExpr = "oa=";
        EP::parse(c.expression, 0);
        EXPECT_STREQ(EP::newExpr.getString(), c.rewritten) << c.expression;
        EXPECT_EQ(nameTable(), c.names) << c.expression;
        EXPECT_STREQ(EP::lhs.getString(), "kept");
    }
}

// Every listed reserved word must match exactly, so case variants and near misses such as "rand0"
// are names. Only a name ending in the digit 3 counts as a vector: "p2" and "dir3x" do not.
TEST(ExpressionRewriting, ReservedWordsAreExactAndCaseSensitive) {
    for (const char *word : EP::reserved)
        EXPECT_TRUE(EP::isReserved(word)) << word;
    for (const char *word : {"Cos", "PI", "pi", "vec3", "m_pi", "rand0", ""})
        EXPECT_FALSE(EP::isReserved(word)) << word;
    EXPECT_TRUE(EP::isVectorId("dir3"));
    EXPECT_FALSE(EP::isVectorId("dir3x"));
    EXPECT_FALSE(EP::isVectorId("p2"));
}

// Each row has more names of one kind than the eight engine inputs. The table stops at eight
// (idCount 8) and overflow is set. In the vector row, j3 is a tenth name, yet a single report is
// still expected.
TEST(ExpressionRewriting, ANinthNameOfAKindIsReportedAndNotEntered) {
    struct {
        const char *expression;
        const char *condition;
    } cases[] = {
        {"t=a+b+c+d+e+f+g+h+i", "is one more than the engine's eight scalar inputs"},
        {"t3=a3+b3+c3+d3+e3+f3+g3+h3+i3+j3", "is one more than the engine's eight vector inputs"}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        rewriteCalculator(c.expression);
        std::string err = testing::internal::GetCapturedStderr();
        // overflow and idCount are read after rewriteCalculator returns, so they describe this
        // row's rewrite.
        EXPECT_TRUE(EP::overflow) << c.expression;
        EXPECT_EQ(EP::idCount, 8) << c.expression;
        // One report, saying what is wrong with the expression.
        EXPECT_NE(err.find(c.condition), std::string::npos) << err;
        EXPECT_NE(err.find(c.expression), std::string::npos) << err;
        // The only newline is the final character, which proves the error output is exactly one
        // line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

// The counts per kind show that pos3 and len land in separate letter sequences, each starting at
// its first letter.
TEST(ExpressionRewriting, NameTablesAfterTheVectorExample) {
    rewriteCalculator("pos3=pos3+vec3f(0,len,0)");
    EXPECT_STREQ(EP::lhs.getString(), "pos3");
    EXPECT_STREQ(EP::newExpr.getString(), "oA=A+vec3f(0,a,0)");
    ASSERT_EQ(EP::idCount, 2);
    EXPECT_EQ(EP::idCountScalar, 1);
    EXPECT_EQ(EP::idCountVector, 1);
    EXPECT_STREQ(EP::idTable[0].getString(), "pos3");
    EXPECT_EQ(EP::substIdTable[0], 'A');
    EXPECT_TRUE(EP::isVector[0]);
    EXPECT_STREQ(EP::idTable[1].getString(), "len");
    EXPECT_EQ(EP::substIdTable[1], 'a');
    EXPECT_FALSE(EP::isVector[1]);
}

// The report is written to stdout, one line per table entry, in the same order as idTable.
TEST(ExpressionRewriting, TheReportAfterTheVectorExample) {
    rewriteCalculator("pos3=pos3+vec3f(0,len,0)");
    testing::internal::CaptureStdout();
    EP::print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "---ExpressionPreprocessor report---\n"
                                                      "lhs=pos3\n"
                                                      "newExpr=oA=A+vec3f(0,a,0)\n"
                                                      "id#=2 scal-id#=1 vec-id#=1\n"
                                                      "#0: pos3, A, isVec=1\n"
                                                      "#1: len, a, isVec=0\n");
}

// Only calls with the wrong number of arguments are refused at set-up: no
// value makes them valid. "%" and computed components are the engine's own
// (guarded where it evaluates them).
TEST(ExpressionRewriting, CallsWithTheWrongNumberOfArgumentsAreRefused) {
    // A row with a nullptr report must pass fitsEngine with nothing on stderr. Such rows include
    // "powy", which is not pow, and indices or remainders that only evaluation can judge.
    struct {
        const char *expression;
        const char *report; // nullptr: the engine takes it
    } cases[] = {
        {"x=pow(y,2)+atan2(y,x)+fmod(y,3)", nullptr},
        {"p3=vec3f(cos(t),sin(t),0)+cross(a3,b3)*dot(a3,b3)", nullptr},
        {"x=pow((y),(2))+vec3f(pow(1,2),2,3)[0]", nullptr},
        {"x=a3[0]+a3[ 1 ]+a3[2]", nullptr},
        {"x=powy(1)+cosh(y)+M_PI", nullptr},
        {"x=pow(y)", "calls pow with 1 argument; it takes 2"},
        {"x=atan2(y)", "calls atan2 with 1 argument; it takes 2"},
        {"x=fmod (y)", "calls fmod with 1 argument; it takes 2"},
        {"x=dot(a3)", "calls dot with 1 argument; it takes 2"},
        {"x3=cross(a3)", "calls cross with 1 argument; it takes 2"},
        {"x3=vec3f(1,2)", "calls vec3f with 2 arguments; it takes 3"},
        {"x3=vec3f(pow(1,2),3)", "calls vec3f with 2 arguments; it takes 3"},
        {"x3=vec3f(1,2,3,4)", "calls vec3f with 4 arguments; it takes 3"},
        {"x=cos()", "calls cos with 0 arguments; it takes 1"},
        {"x=sin(1,2)", "calls sin with 2 arguments; it takes 1"},
        {"x=pow(1)+(", "calls pow with 1 argument; it takes 2"},
        {"x=pow(1", "leaves the call of pow open"},
        {"x=vec3f(1,2", "leaves the call of vec3f open"},
        {"x=a3[3]+a3[i]+a3[1+1]+a3[01]+a3[100000000]+a3[-1]", nullptr},
        {"x=i%3+i%0.5", nullptr},
        {"bend=-0%.5+0.03*level", nullptr},
        {"x=fmod(i%3,2)+pow(a3[k],2)", nullptr},
    };
    for (const auto &c : cases) {
        // fitsEngine takes no argument, so it judges the state left by this rewrite. Capturing
        // starts after the rewrite so that only its own report is compared.
        rewriteCalculator(c.expression);
        testing::internal::CaptureStderr();
        // Arguments are counted at the call's own depth, so vec3f(pow(1,2),3) counts two. A space
        // before '(' still makes a call, as "fmod (y)" shows. An unclosed call is reported as
        // open.
        SbBool fits = EP::fitsEngine();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fits, c.report == nullptr) << c.expression;
        if (c.report) {
            EXPECT_NE(err.find(c.report), std::string::npos) << c.expression << ": " << err;
            EXPECT_NE(err.find(c.expression), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << c.expression;
        }
    }
}

// The engine that feeds a node's field, and the variable an engine input follows.
SoCalculator *engineOf(SoField &field) {
    // Returns nullptr when the field has no engine behind it. Otherwise the output's container is
    // taken to be a calculator, which holds for the fields these tests check.
    SoEngineOutput *output = nullptr;
    if (!field.getConnectedEngine(output))
        return nullptr;
    // The static_cast does not check the engine's type, so callers must pass only fields that are
    // known to be fed by a calculator.
    return static_cast<SoCalculator *>(output->getContainer());
}
// Returns the field that the named calculator input is connected from, or nullptr if the input
// follows nothing. The input name must exist on the engine.
SoField *inputSource(SoCalculator *calc, const char *input) {
    SoField *source = nullptr;
    // getField is used directly, so an input name the calculator lacks would dereference null.
    calc->getField(input)->getConnectedField(source);
    return source;
}

TEST(ExpressionWiring, TheWorkedExample) {
    // The global is created and set to 7 before loading, so the expected 0 after set-up shows that
    // set-up resets the variables it wires.
    SoSFFloat *depth =
        static_cast<SoSFFloat *>(SoDB::createGlobalField("wDepth", SoSFFloat::getClassTypeId()));
    depth->setValue(7);
    SoSeparator *root = loadSceneText(
        "DEF Dec RecursionCalculator { expression \"wDepth=wDepth-1\" }\n"
        "DEF Sw RecursionSwitch { expression \"wDepth>0\" }\n"
        "DEF Pos RecursionCalculator { expression \"wPos3=wPos3+vec3f(0,wLen,0)\" }\n");
    ASSERT_NE(root, nullptr);
    auto *dec = static_cast<RecursionCalculator *>(SoNode::getByName("Dec"));
    auto *sw = static_cast<RecursionSwitch *>(SoNode::getByName("Sw"));
    auto *pos = static_cast<RecursionCalculator *>(SoNode::getByName("Pos"));

    SoCalculator *decEngine = engineOf(dec->value);
    ASSERT_NE(decEngine, nullptr);
    EXPECT_STREQ(decEngine->expression[0].getString(), "oa=a-1");
    EXPECT_EQ(inputSource(decEngine, "a"), depth);
    // The node's field is the same global field object that the engine's input follows, not a
    // copy.
    EXPECT_EQ(dec->field, depth);
    EXPECT_STREQ(dec->getExpressionField().getString(), "wDepth");
    // A scalar assignment wires only the scalar value field, so value3 stays unconnected.
    EXPECT_FALSE(dec->value3.isConnected());

    SoCalculator *swEngine = engineOf(sw->whichChild);
    ASSERT_NE(swEngine, nullptr);
    EXPECT_STREQ(swEngine->expression[0].getString(), "oa=a>0");
    EXPECT_EQ(inputSource(swEngine, "a"), depth);

    SoCalculator *posEngine = engineOf(pos->value3);
    ASSERT_NE(posEngine, nullptr);
    EXPECT_STREQ(posEngine->expression[0].getString(), "oA=A+vec3f(0,a,0)");
    // wPos3 and wLen are created as global fields by set-up, so they can be looked up by name
    // here.
    EXPECT_EQ(inputSource(posEngine, "A"), SoDB::getGlobalField("wPos3"));
    EXPECT_EQ(inputSource(posEngine, "a"), SoDB::getGlobalField("wLen"));
    EXPECT_FALSE(pos->value.isConnected());

    EXPECT_FLOAT_EQ(depth->getValue(), 0); // reset by the engines that read it
    EXPECT_EQ(vectorVariable("wPos3"), SbVec3f(0, 0, 0));
    EXPECT_FLOAT_EQ(scalarVariable("wLen"), 0);
    // Only Dec writes wDepth (Sw only reads it), so one registration holds the slot.
    EXPECT_EQ(RecursionElement::getRefCount(RecursionElement::findSlot(depth)), 1);
    // A variable that is only read takes no registry slot.
    EXPECT_EQ(RecursionElement::findSlot(SoDB::getGlobalField("wLen")), -1); // only read
    EXPECT_GE(RecursionElement::findSlot(SoDB::getGlobalField("wPos3")), 0);

    // Evaluation follows the variables of the moment.
    SoCallbackAction ca;
    // Starting from the reset value 0, Dec leaves -1, so Sw's "wDepth>0" is false. Pos adds
    // vec3f(0,0,0) because wLen is 0, so wPos3 stays at the origin.
    ca.apply(root);
    EXPECT_FLOAT_EQ(depth->getValue(), -1);
    EXPECT_EQ(vectorVariable("wPos3"), SbVec3f(0, 0, 0));
    releaseRecursionScene(root);
}

// The depth variable at every shape of a type, in traversal order.
std::vector<float> depthAt(SoNode *root, SoType type, const char *var) {
    std::vector<float> values;
    // The lambda captures nothing so that it converts to the plain callback pointer the action
    // needs. The variable name and result vector therefore travel through Ctx as user data.
    struct Ctx {
        const char *var;
        std::vector<float> *values;
    } ctx{var, &values};
    SoCallbackAction ca;
    ca.addPreCallback(
        type,
        [](void *data, SoCallbackAction *, const SoNode *) {
            auto *c = static_cast<Ctx *>(data);
            c->values->push_back(scalarVariable(c->var));
            return SoCallbackAction::CONTINUE;
        },
        &ctx);
    ca.apply(root);
    return values;
}

// Five cubes with depths 4 down to 0 show one shape per level, reached in traversal order.
TEST(ExpressionWiring, TheFiveLevelSceneDrawsItsShapeFiveTimes) {
    SoSeparator *root = loadRecursionFile(dataFile("five_levels.iv").c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(depthAt(root, SoCube::getClassTypeId(), "depth"),
              (std::vector<float>{4, 3, 2, 1, 0}));
    releaseRecursionScene(root);
}

// Trace: lv=3, then the first level makes 2 and recurses, the next makes 1, and the deepest makes
// 0, where the switch stops. The sphere follows the switch, so it is reached deepest first. After
// each child level returns, lv is back to its own level's value, giving 0, 1, 2.
TEST(ExpressionWiring, EachLevelsRestoreHandsBackThatLevelsValue) {
    SoSeparator *root = loadSceneText("RecursionCalculator { expression \"lv=3\" }\n"
                                      "DEF Level Separator {\n"
                                      "  RecursionCalculator { expression \"lv=lv-1\" }\n"
                                      "  RecursionSwitch { expression \"lv>0\" Group {}\n"
                                      "    RecursionSeparator { USE Level } }\n"
                                      "  Sphere {}\n"
                                      "}\n");
    ASSERT_NE(root, nullptr);
    // The deepest level's sphere comes first; each level then sees its own value.
    EXPECT_EQ(depthAt(root, SoSphere::getClassTypeId(), "lv"), (std::vector<float>{0, 1, 2}));
    releaseRecursionScene(root);
}

// Two scenes of 200 variables each: the new scene is read before the old one
// is let go, but set up after it is torn down, so they never share the
// registry's 256 slots.
TEST(ExpressionWiring, AReloadReadsTheNewSceneFirstAndSetsItUpAlone) {
    // Each calculator writes a distinct scalar (a0x, a1x, …), so one scene takes 200
    // registrations.
    auto scene = [](const char *prefix) {
        std::string text = "#Inventor V2.1 ascii\n";
        for (int i = 0; i < 200; i++)
            text += std::string("RecursionCalculator { expression \"") + prefix +
                    std::to_string(i) + "x=1\" }\n";
        return writeTempScene(text);
    };
    // Counts are compared relative to "before", since registrations from other tests may remain.
    int before = RecursionElement::getCount();
    std::string oldFile = scene("a"), newFile = scene("b");
    SoSeparator *old = loadRecursionFile(oldFile.c_str());
    ASSERT_NE(old, nullptr);
    testing::internal::CaptureStderr();
    // readRecursionFile parses without set-up, so nothing of the new scene is registered yet.
    SoSeparator *fresh = readRecursionFile(newFile.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(RecursionElement::getCount(), before + 200); // read, not set up yet
    releaseRecursionScene(old);
    // Set-up after the old scene's release registers only the new 200, so no slot-shortage report
    // reaches stderr.
    prepareRecursionScene(fresh, newFile.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RecursionElement::getCount(), before + 200);
    EXPECT_GE(RecursionElement::findSlot(SoDB::getGlobalField("b199x")), 0);
    // The old scene's variables have lost their registrations.
    EXPECT_EQ(RecursionElement::findSlot(SoDB::getGlobalField("a0x")), -1);
    releaseRecursionScene(fresh);
    EXPECT_EQ(RecursionElement::getCount(), before);
}

// The places of the new scene's shapes, read before the old scene is let go,
// outlive its release: a shape of the new scene is still found at its line.
TEST(ExpressionWiring, AReloadKeepsTheNewScenesShapePlaces) {
    // Both files hold the same text, so only the file name can show which scene a place belongs
    // to.
    std::string text = "Separator {\n  Cube {}\n}\n"; // the cube on line 4, after the header
    std::string oldFile = writeTempScene(text), newFile = writeTempScene(text);
    SoSeparator *old = loadRecursionFile(oldFile.c_str());
    ASSERT_NE(old, nullptr);
    SoSeparator *fresh = readRecursionFile(newFile.c_str());
    ASSERT_NE(fresh, nullptr);
    // Releasing the old scene must not drop places recorded for nodes of a scene that was read but
    // not yet prepared.
    releaseRecursionScene(old);
    prepareRecursionScene(fresh, newFile.c_str());
    SoSearchAction search;
    search.setType(SoCube::getClassTypeId());
    search.apply(fresh);
    ASSERT_NE(search.getPath(), nullptr);
    SoNode *cube = search.getPath()->getTail();
    EXPECT_EQ(std::string(RecursionLocation::getFile(cube)), newFile);
    EXPECT_EQ(RecursionLocation::getLine(cube), 4);
    releaseRecursionScene(fresh);
    EXPECT_EQ(RecursionLocation::getLine(cube), 0); // may be another node's address now
    unlink(oldFile.c_str());
    unlink(newFile.c_str());
}

// A name registered by both scenes must end with only the new scene's writers counted.
TEST(ExpressionWiring, AReloadLeavesOnlyTheNewScenesRegistrations) {
    int before = RecursionElement::getCount();
    SoSeparator *first = loadSceneText("RecursionCalculator { expression \"oldA=1\" }\n"
                                       "RecursionCalculator { expression \"oldB3=vec3f(1,2,3)\" }\n"
                                       "RecursionCalculator { expression \"kept=1\" }\n");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RecursionElement::getCount(), before + 3);
    // Releasing the first scene unregisters all three of its variables before the second is
    // loaded.
    releaseRecursionScene(first);
    SoSeparator *second = loadSceneText("RecursionCalculator { expression \"kept=kept+1\" }\n"
                                        "RecursionCalculator { expression \"kept=2\" }\n");
    ASSERT_NE(second, nullptr);
    // kept is registered once, for both of the second scene's writers (refcount 2). oldA and oldB3
    // are gone.
    EXPECT_EQ(RecursionElement::getCount(), before + 1);
    SoField *kept = SoDB::getGlobalField("kept");
    EXPECT_EQ(RecursionElement::getRefCount(RecursionElement::findSlot(kept)), 2);
    EXPECT_EQ(RecursionElement::findSlot(SoDB::getGlobalField("oldA")), -1);
    releaseRecursionScene(second);
    EXPECT_EQ(RecursionElement::getCount(), before);
}

TEST(ExpressionWiring, FaultyExpressionsAreReportedAndTheSceneStillLoadsAndRenders) {
    // clash3 ends in 3, so expressions treat it as a vector, but it already exists as a scalar
    // field.
    SoDB::createGlobalField("clash3", SoSFFloat::getClassTypeId()); // as a random node makes it
    struct {
        const char *scene;
        std::vector<const char *> report;
    } cases[] = {
        {"RecursionCalculator { expression \"t=a+b+c+d+e+f+g+h+i\" } Cube {}",
         {"is one more than the engine's eight scalar inputs", "t=a+b+c+d+e+f+g+h+i"}},
        {"RecursionSwitch { expression \"a3+b3+c3+d3+e3+f3+g3+h3+i3\" whichChild 0 Cube {} }",
         {"is one more than the engine's eight vector inputs", "a3+b3+c3+d3+e3+f3+g3+h3+i3"}},
        {"RecursionCalculator { expression \"=5\" } Cube {}", {"=5", "empty name"}},
        {"RecursionCalculator { expression \"clash3=vec3f(1,2,3)\" } Cube {}",
         {"already exists as a scalar", "\"clash3\""}},
        {"RecursionCalculator { expression \"x=clash3+1\" } Cube {}",
         {"already exists as a scalar", "\"clash3\"", "x=clash3+1"}},
        {"RecursionCalculator { expression \"v3=vec3f(1,2)\" } Cube {}",
         {"calls vec3f with 2 arguments; it takes 3", "v3=vec3f(1,2)"}},
        {"RecursionCalculator { expression \"fresh=pow(fresh2)\" } Cube {}",
         {"calls pow with 1 argument; it takes 2", "fresh=pow(fresh2)"}},
        {"RecursionCalculator { expression \"fresh=fresh2+clash3\" } Cube {}",
         {"already exists as a scalar", "fresh=fresh2+clash3"}},
        {"RecursionCalculator { expression \"clash3=fresh2\" } Cube {}",
         {"already exists as a scalar", "clash3=fresh2"}},
    };
    // Each case must report every listed part, register nothing, and still draw its single cube.
    for (const auto &c : cases) {
        int before = RecursionElement::getCount();
        testing::internal::CaptureStderr();
        SoSeparator *root = loadSceneText(c.scene);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(root, nullptr) << c.scene;
        for (const char *part : c.report)
            EXPECT_NE(err.find(part), std::string::npos) << c.scene << ": " << err;
        EXPECT_EQ(RecursionElement::getCount(), before) << c.scene; // nothing registered
        // The faulty node stays in the scene without affecting the rest, so exactly one cube is
        // drawn.
        EXPECT_EQ(shapeMatrices(root, SoCube::getClassTypeId()).size(), 1u) << c.scene;
        releaseRecursionScene(root);
    }
    // A clash leaves the other kind's variable as it was, and a refused
    // expression creates none of its variables.
    EXPECT_EQ(SoDB::getGlobalField("clash3")->getTypeId(), SoSFFloat::getClassTypeId());
    // Refusal happens before any variable is created, so the names that appear only in refused
    // expressions do not exist.
    EXPECT_EQ(SoDB::getGlobalField("fresh"), nullptr);
    EXPECT_EQ(SoDB::getGlobalField("fresh2"), nullptr);
}

// Nine levels, i = 0..8: each level moves by x along x, i along y, and draws
// the shape the switch expression picks.
std::string levelScene(const std::string &choice, const std::string &x) {
    // i starts at -1 and each level adds 1, giving i = 0..8. Each level's translation is nested in
    // its parent's separator, so offsets add up down the recursion. The last switch recurses while
    // i<8, for nine levels.
    return "RecursionCalculator { expression \"i=-1\" }\n"
           "RecursionCalculator { expression \"p3=vec3f(10,20,30)\" }\n"
           "DEF Level Separator {\n"
           "  RecursionCalculator { expression \"i=i+1\" }\n"
           "  RecursionCalculator { expression \"k=fmod(i,3)\" }\n"
           "  RecursionCalculator { expression \"x=" +
           x +
           "\" }\n"
           "  RecursionCalculator { expression \"t3=vec3f(x,i,0)\" }\n"
           "  RecursionTranslation { expression \"t3\" }\n"
           "  RecursionSwitch { expression \"" +
           choice +
           "\" Cube {} Sphere {} Cone {} }\n"
           "  RecursionSwitch { expression \"i<8\" Group {}\n"
           "    RecursionSeparator { USE Level } }\n"
           "}\n";
}

// Where each kind of shape is drawn.
std::vector<std::vector<SbMatrix>> placedShapes(const std::string &text) {
    // On a load failure the expectation fails and an empty result is returned. Callers' size
    // checks then fail without touching a null scene.
    SoSeparator *root = loadSceneText(text);
    EXPECT_NE(root, nullptr) << text;
    if (root == nullptr)
        return {};
    std::vector<std::vector<SbMatrix>> shapes;
    // The order (cube, sphere, cone) matches the switch children, so index 0 holds the shapes
    // chosen by 0.
    for (SoType type :
         {SoCube::getClassTypeId(), SoSphere::getClassTypeId(), SoCone::getClassTypeId()})
        shapes.push_back(shapeMatrices(root, type));
    releaseRecursionScene(root);
    return shapes;
}

// Each pair must place every shape identically. The pairing shows how the engine reads its own
// syntax. (i+4.7)%3.9 matches fmod(floor(i+4.7),3), so % acts on integer parts. In
// p3[k]+p3[2-k]+vec3f(k,1,2)[k], k=0 gives 10+30+0=40 and k=1 gives 20+20+1=41, which is 40+k.
TEST(ExpressionEvaluation, RemaindersAndComputedComponentsAreTheEnginesOwn) {
    struct {
        const char *choice, *x;           // with "%" or a computed component
        const char *plainChoice, *plainX; // the same values written without
    } cases[] = {
        {"i%3", "0", "fmod(i,3)", "0"},
        {"i%3", "0", "i-3*floor(i/3)", "0"},
        {"(i+4.7)%3.9", "0", "fmod(floor(i+4.7),3)", "0"},
        {"0", "p3[k]", "0", "k==0?10:(k==1?20:30)"},
        {"k", "p3[k]+p3[2-k]+vec3f(k,1,2)[k]", "k", "40+k"},
        {"i%3", "(i-9)%4+p3[i%3]", "fmod(i,3)", "fmod(i-9,4)+(k==0?10:(k==1?20:30))"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        auto with = placedShapes(levelScene(c.choice, c.x));
        auto without = placedShapes(levelScene(c.plainChoice, c.plainX));
        std::string err = testing::internal::GetCapturedStderr();
        // Neither scene may report anything, so valid remainders and in-range components stay
        // silent.
        EXPECT_EQ(err, "") << c.choice << " / " << c.x;
        ASSERT_EQ(with.size(), 3u);
        // All nine levels draw exactly one shape, whichever kind the choice picks.
        EXPECT_EQ(with[0].size() + with[1].size() + with[2].size(), 9u) << c.choice;
        EXPECT_EQ(with, without) << c.choice << " / " << c.x;
    }
}

// A remainder by a divisor whose integer part is 0, or a component outside
// the vector, would end the process; it yields 0 and is reported once per
// expression, however often it is evaluated.
TEST(ExpressionEvaluation, ValuesThatWouldCrashTheEngineAreZeroAndReportedOnce) {
    // b is 0.5 at every level, so 5%b and 5%(b-0.9), which is -0.4, always hit an integer part of
    // 0. k+7 is at least 7 and -1-k at most -1, so every level's component is out of range.
    struct {
        const char *x;
        const char *report;
    } cases[] = {
        {"5%b", "expression \"x=5%b\" takes % of a divisor whose integer part is 0 (0.5)"},
        {"5%(b-0.9)", "takes % of a divisor whose integer part is 0 (-0.4)"},
        {"p3[k+7]", "expression \"x=p3[k+7]\" takes a vector component outside 0..2 (7)"},
        {"p3[-1-k]", "takes a vector component outside 0..2 (-1)"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        auto shapes =
            placedShapes("RecursionCalculator { expression \"b=0.5\" }\n" + levelScene("0", c.x));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.report), std::string::npos) << c.x << ": " << err;
        // find and rfind agree only when the phrase appears at most once, across all nine levels.
        EXPECT_EQ(err.find("reported once"), err.rfind("reported once")) << err;
        ASSERT_EQ(shapes.size(), 3u);
        ASSERT_EQ(shapes[0].size(), 9u) << c.x;
        // x is 0 at the levels where the value could not be computed
        EXPECT_FLOAT_EQ(shapes[0][8][3][0], 0) << c.x;
        // y adds i over the nine levels: 0+1+…+8 = 36.
        EXPECT_FLOAT_EQ(shapes[0][8][3][1], 8 * 9 / 2.0f) << c.x;
    }
}

} // namespace

namespace {

// Whether the engine reads `expression` (in its own language), decided by
// evaluating it: "ob=7" goes first, and the engine drops everything it was
// given when it cannot read the rest, so ob stays 0.
bool engineEvaluates(const std::string &expression) {
    // Inputs a, b and A are given values so that expressions using them have something to
    // evaluate.
    SoCalculator *engine = new SoCalculator;
    engine->ref();
    engine->a = 2;
    engine->b = 3;
    engine->A.setValue(1, 2, 3);
    // Both statements are in one expression, so ob becomes 7 only if the engine reads the whole
    // text.
    engine->expression.setValue(("ob=7; " + expression).c_str());
    // Connecting a field to ob and reading it makes the engine evaluate. The sentinel starts at 0,
    // so 7 can come only from the engine.
    SoSFFloat *sentinel = static_cast<SoSFFloat *>(
        SoDB::createGlobalField("grammarSentinel", SoSFFloat::getClassTypeId()));
    sentinel->setValue(0);
    sentinel->connectFrom(&engine->ob);
    bool read = sentinel->getValue() == 7;
    // The sentinel is disconnected before the engine is released, so it no longer follows the
    // engine's output.
    sentinel->disconnect();
    engine->unref();
    return read;
}

// Each expression's engine verdict must equal readingProblem's: an empty problem exactly when the
// engine reads it. The counts guard that both groups keep enough rows to mean something.
TEST(ExpressionGrammar, TheCheckAgreesWithTheEngine) {
    const char *const expressions[] = {
        // read
        "oa=a", "oa=a+b", "oa=a-b*2", "oa=(a+b)/2", "oa=-a", "oa=!a", "oa=a%b", "oa=a>b", "oa=a<=b",
        "oa=a==b", "oa=a!=b", "oa=a>0&&b>0", "oa=a>0||b>0", "oa=a>0?a:b", "oa=cos(a)",
        "oa=pow(a,b)", "oa=fmod(a,b)", "oa=atan2(a,b)", "oA=vec3f(a,b,1)", "oA=A*2", "oa=A[1]",
        "oa=length(A)", "oA=normalize(A)", "oA=cross(A,A)", "oa=dot(A,A)", "oa=M_PI*a", "oa=1.5e2",
        "oa=.5", "ta=a; oa=ta*2", "oa=a;", "oa=((a))",
        // not read
        "oa=a>>0", "oa=a>0 &&", "oa=a-", "oa=(a+1", "oa=a b", "oa=", "=a", "oa=a+*b", "oa=1.2.3",
        "oa=a)", "oa=cos a", "oa=a[", "oa=a ? b", "oa=a===b", "oa=#", "oa=1e", "x=a"};
    int read = 0, refused = 0;
    for (const char *expression : expressions) {
        bool engine = engineEvaluates(expression);
        // readingProblem is given the engine's own syntax (oa=…), without the "ob=7; " prefix used
        // for the engine.
        std::string problem = ExpressionGuards::readingProblem(expression);
        EXPECT_EQ(engine, problem.empty()) << expression << ": " << problem;
        (engine ? read : refused)++;
    }
    EXPECT_GT(read, 20);
    EXPECT_GT(refused, 15);
}

} // namespace
