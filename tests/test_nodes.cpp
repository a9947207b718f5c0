// The runtime's node types: written forms, assignment, switch selection and
// notification.
#include "TestScenes.h"
#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/sensors/SoNodeSensor.h>
#include <gtest/gtest.h>

// A tear-down traversal of a kind of its own, derived from the runtime's,
// that notes every shape it reaches.
class ShapeNotingDoneAction : public RecursionDoneAction {
    // Declares the class's static type id and method list; until initClass runs the type id is the
    // bad type, which the switch-selection test checks before registering.
    SO_ACTION_HEADER(ShapeNotingDoneAction);

public:
    // Registers the class as a child of RecursionDoneAction, so its method list starts from the
    // parent's and only the SoShape entry is replaced; it must run before any instance is
    // constructed.
    static void initClass() {
        SO_ACTION_INIT_CLASS(ShapeNotingDoneAction, RecursionDoneAction);
        // Every SoShape the traversal reaches goes to noteShape; other node types keep the
        // handling the parent's list gives them.
        SO_ACTION_ADD_METHOD(SoShape, noteShape);
    }
    ShapeNotingDoneAction() { SO_ACTION_CONSTRUCTOR(ShapeNotingDoneAction); }

    // Type names of the shapes reached, in traversal order, read by the test after apply.
    std::vector<SbName> seen;

private:
    // Called through the method list, which this class alone fills with this entry, so the action
    // is always a ShapeNotingDoneAction and the cast holds.
    static void noteShape(SoAction *action, SoNode *node) {
        static_cast<ShapeNotingDoneAction *>(action)->seen.push_back(node->getTypeId().getName());
    }
};

SO_ACTION_SOURCE(ShapeNotingDoneAction);

namespace {

// Pairs scene text with the exact text expected from writing the node it yields; the input may set
// fields that the expected text leaves out.
struct WrittenForm {
    const char *read;    // a node as a scene file gives it
    const char *written; // what writing it produces
};

// Fields that the set-up connects are never written, nor is whichChild; the
// switch writes its children after its expression.
const WrittenForm writtenForms[] = {
    {"RecursionCalculator { value 3 value3 1 2 3 expression \"x=x+1\" }",
     "RecursionCalculator {\n    expression \"x=x+1\"\n}\n"},
    {"RecursionCalculator {}", "RecursionCalculator {\n    expression \"\"\n}\n"},
    {"RecursionSwitch { whichChild 1 expression \"d>0\" Cube {} Group { Sphere {} } }",
     "RecursionSwitch {\n    expression \"d>0\"\n    Cube {\n    }\n    Group {\n"
     "\tSphere {\n\t}\n    }\n}\n"},
    {"RecursionSwitch { whichChild 0 }", "RecursionSwitch {\n    expression \"\"\n}\n"},
    {"RecursionTranslation { translation 1 2 3 expression \"pos3\" }",
     "RecursionTranslation {\n    expression \"pos3\"\n}\n"},
    {"RecursionScale { scaleFactor 2 2 2 expression \" size3\" }",
     "RecursionScale {\n    expression \" size3\"\n}\n"},
    {"RecursionRotationXYZ { axis Z angle 1 expression \"turn\" }",
     "RecursionRotationXYZ {\n    axis Z\n    expression \"turn\"\n}\n"},
    {"RecursionRotationXYZ {}", "RecursionRotationXYZ {\n    axis X\n    expression \"\"\n}\n"},
    {"RecursionBaseColor { rgb 1 0 0 expression \"c3\" hsv FALSE }",
     "RecursionBaseColor {\n    expression \"c3\"\n}\n"},
    {"RecursionBaseColor { expression \"hsv3\" hsv TRUE }",
     "RecursionBaseColor {\n    expression \"hsv3\"\n    hsv TRUE\n}\n"},
    {"RecursionCoordinate3 { point [ 0 0 0, 1 0 0 ] }",
     "RecursionCoordinate3 {\n    fields [ MFVec3f point ]\n    point\t[ 0 0 0,\n\t\t      1 0 0 "
     "]\n}\n"},
    {"RecursionRandom { expression \"r\" seed 5 }",
     "RecursionRandom {\n    fields [ SFString expression, SFFloat seed ]\n"
     "    expression\t\"r\"\n    seed\t5\n}\n"},
};

// Each case is read behind an Info node, so the node under test is child 1 of the returned
// separator.
TEST(WrittenForm, WritesOnlyWhatTheSceneAuthorGaveAndReadsBackTheSame) {
    for (const WrittenForm &c : writtenForms) {
        SoSeparator *read = readSceneText(std::string("Info {} ") + c.read);
        ASSERT_NE(read, nullptr) << c.read;
        std::string written = writeScene(read->getChild(1));
        EXPECT_EQ(written, c.written) << c.read;
        // Reading the written text and writing again must give the same text, so each expected
        // form survives a second round trip unchanged.
        SoSeparator *again = readSceneText("Info {} " + written);
        ASSERT_NE(again, nullptr) << written;
        EXPECT_EQ(writeScene(again->getChild(1)), written);
        read->unref();
        again->unref();
    }
}

// Written in the binary format, each node reads back to the same node: its
// ASCII form afterwards is the one it had.
TEST(WrittenForm, TheBinaryFormReadsBackToTheSameNodes) {
    // Unlike the ASCII round trip, the binary bytes carry no Info node, so on reading back the
    // node under test is child 0 of the new root.
    for (const WrittenForm &c : writtenForms) {
        SoSeparator *read = readSceneText(std::string("Info {} ") + c.read);
        ASSERT_NE(read, nullptr) << c.read;
        std::string binary = writeBinaryScene(read->getChild(1));
        // Only the 21-character binary header is checked here; the remaining bytes are checked
        // indirectly through the ASCII form written at the end.
        EXPECT_EQ(binary.compare(0, 21, "#Inventor V2.1 binary"), 0);
        // Reader diagnostics go to stderr; capturing them lets a read that succeeds but complains
        // fail the test, and shows the report when the read fails.
        testing::internal::CaptureStderr();
        SoSeparator *again = readSceneBytes(binary);
        std::string report = testing::internal::GetCapturedStderr();
        ASSERT_NE(again, nullptr) << c.read << "\n" << report;
        EXPECT_EQ(report, "") << c.read;
        // Compared with the expected ASCII text rather than the binary bytes, so the check does
        // not depend on binary layout.
        EXPECT_EQ(writeScene(again->getChild(0)), c.written);
        read->unref();
        again->unref();
    }
}

// Loading through the runtime wires the scene, yet writing must show neither calculators with a
// fields declaration nor the searched text, while the author's expressions stay.
TEST(WrittenForm, AWiredSceneWritesNoEngines) {
    SoSeparator *root = loadRecursionFile(dataFile("five_levels.iv").c_str());
    ASSERT_NE(root, nullptr);
    std::string written = writeScene(root);
    EXPECT_EQ(written.find("Calculator {\n\tfields"), std::string::npos);
    EXPECT_EQ(written.find("oa"), std::string::npos);
    EXPECT_NE(written.find("expression \"depth=depth-1\""), std::string::npos);
    releaseRecursionScene(root);
}

// A calculator bound by hand: `value` or `value3` follows a source variable.
template <class Field> Field *global(const char *name) {
    // SoDB::createGlobalField returns an existing global of the same name and type, so repeated
    // names give the same field; the cast holds because the requested type is Field's own.
    return static_cast<Field *>(SoDB::createGlobalField(name, Field::getClassTypeId()));
}

// The node copies value into a float target and value3 into a vector target, whichever type
// `field` currently points at.
TEST(CalculatorAssignment, CopiesTheResultFieldThatMatchesItsTarget) {
    RecursionCalculator *rc = new RecursionCalculator;
    rc->ref();
    SoCallbackAction ca;
    // Applied before any source or target exists, so assignment must do nothing with a null
    // `field`.
    ca.apply(rc); // unbound: nothing to assign, nothing happens

    auto *source = global<SoSFFloat>("handSource");
    auto *target = global<SoSFFloat>("handTarget");
    rc->value.connectFrom(source);
    // `field` is set by hand here, standing in place of a scene's set-up binding.
    rc->field = target;
    source->setValue(4);
    ca.apply(rc);
    EXPECT_FLOAT_EQ(target->getValue(), 4);

    auto *source3 = global<SoSFVec3f>("handSource3");
    auto *target3 = global<SoSFVec3f>("handTarget3");
    rc->value3.connectFrom(source3);
    rc->field = target3;
    source3->setValue(1, 2, 3);
    // Changing the scalar source after retargeting shows the float target is no longer written: it
    // stays at 4.
    source->setValue(9);
    ca.apply(rc);
    EXPECT_EQ(target3->getValue(), SbVec3f(1, 2, 3));
    EXPECT_FLOAT_EQ(target->getValue(), 4); // the scalar target is no longer the node's
    rc->unref();
}

// Three assignments run: visits=10, then Inc once at top level and once more through USE inside
// the Separator, so visits ends at 10+1+1 = 12.
TEST(CalculatorAssignment, EveryVisitAssignsFromTheValuesOfThatMoment) {
    SoSeparator *root = loadSceneText("RecursionCalculator { expression \"visits=10\" }\n"
                                      "DEF Inc RecursionCalculator { expression "
                                      "\"visits=visits+1\" }\n"
                                      "Separator { USE Inc }\n");
    ASSERT_NE(root, nullptr);
    SoCallbackAction ca;
    ca.apply(root);
    EXPECT_FLOAT_EQ(scalarVariable("visits"), 12);

    // A search never reports a calculator, but each visit still assigns.
    SoSearchAction sa;
    sa.setType(RecursionCalculator::getClassTypeId());
    sa.setInterest(SoSearchAction::ALL);
    sa.apply(root);
    EXPECT_EQ(sa.getPaths().getLength(), 0);
    // visits is still 12 after the search, so the search traversal ran none of the increments.
    EXPECT_FLOAT_EQ(scalarVariable("visits"), 12);
    releaseRecursionScene(root);
}

// First and Second target the same global, giving its slot a reference count of 2; Unbound's
// expression assigns nothing, so tearing it down changes no count.
TEST(CalculatorTearDown, EachCalculatorGivesBackItsOwnRegistration) {
    SoSeparator *root =
        loadSceneText("DEF First RecursionCalculator { expression \"shared=1\" }\n"
                      "DEF Second RecursionCalculator { expression \"shared=2\" }\n"
                      "DEF Unbound RecursionCalculator { expression \"no target\" }\n");
    ASSERT_NE(root, nullptr);
    SoField *shared = SoDB::getGlobalField("shared");
    ASSERT_GE(RecursionElement::findSlot(shared), 0);
    EXPECT_EQ(RecursionElement::getRefCount(RecursionElement::findSlot(shared)), 2);
    // Slot count before any tear-down, the baseline for the later checks.
    int count = RecursionElement::getCount();

    RecursionDoneAction rda;
    rda.apply(SoNode::getByName("Unbound"));
    EXPECT_EQ(RecursionElement::getCount(), count);
    rda.apply(SoNode::getByName("First"));
    // Each calculator releases one reference: 2 becomes 1 after First, and after Second the slot
    // is gone and the count drops by one.
    EXPECT_EQ(RecursionElement::getRefCount(RecursionElement::findSlot(shared)), 1);
    rda.apply(SoNode::getByName("Second"));
    EXPECT_EQ(RecursionElement::findSlot(shared), -1);
    EXPECT_EQ(RecursionElement::getCount(), count - 1);
    rda.apply(SoNode::getByName("Second")); // nothing left to give back
    EXPECT_EQ(RecursionElement::getCount(), count - 1);
    // Plain unref, since all three calculators were already torn down one by one above.
    root->unref();
}

// whichChild 1 selects the Sphere, so the callback, which records every shape reached, must see
// exactly one.
TEST(SwitchSelection, OrdinaryActionsTraverseOnlyTheSelectedChild) {
    SoSeparator *root = loadSceneText("RecursionSwitch { whichChild 1 Cube {} Sphere {} Cone {} }");
    ASSERT_NE(root, nullptr);
    std::vector<SbName> seen;
    SoCallbackAction ca;
    // The captureless lambda converts to Coin's plain callback pointer; the vector reaches it
    // through the user-data pointer.
    ca.addPreCallback(
        SoShape::getClassTypeId(),
        [](void *data, SoCallbackAction *, const SoNode *node) {
            static_cast<std::vector<SbName> *>(data)->push_back(node->getTypeId().getName());
            return SoCallbackAction::CONTINUE;
        },
        &seen);
    ca.apply(root);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], SbName("Sphere"));
    releaseRecursionScene(root);
}

// Only the set-up and tear-down traversals themselves walk every child of a
// recursion switch: an action derived from one of them selects as any
// action does.
TEST(SwitchSelection, ActionsDerivedFromTheTearDownSelectAsAnyAction) {
    // Registers the class only if no earlier test in this process already did.
    if (ShapeNotingDoneAction::getClassTypeId() == SoType::badType())
        ShapeNotingDoneAction::initClass();
    SoSeparator *root = loadSceneText("DEF Sw RecursionSwitch { whichChild 1 Cube {} Sphere {} "
                                      "DEF Calc RecursionCalculator { expression \"t=1\" } }");
    ASSERT_NE(root, nullptr);
    // The derived action reaches only the Sphere, following whichChild as any action does.
    ShapeNotingDoneAction derived;
    derived.apply(root);
    ASSERT_EQ(derived.seen.size(), 1u);
    EXPECT_EQ(derived.seen[0], SbName("Sphere"));
    // The tear-down itself reaches the calculator that is not selected
    SoField *variable = SoDB::getGlobalField("t");
    ASSERT_NE(variable, nullptr);
    EXPECT_GE(RecursionElement::findSlot(variable), 0);
    RecursionDoneAction rda;
    rda.apply(root);
    EXPECT_EQ(RecursionElement::findSlot(variable), -1);
    root->unref();
}

// Changes that traversal itself causes must not reach the scene's auditors.
TEST(Notification, TheRuntimesNodesPassOnNoChange) {
    // Every runtime node type appears, each named so the test can change its fields after loading.
    SoSeparator *root =
        loadSceneText("RecursionCalculator { expression \"quiet3=vec3f(1,1,1)\" }\n"
                      "DEF Calc RecursionCalculator { expression \"quiet=1\" }\n"
                      "DEF Sw RecursionSwitch { expression \"quiet\" Group {} DEF Below Cube {} }\n"
                      "DEF Move RecursionTranslation { expression \"quiet3\" }\n"
                      "DEF Size RecursionScale { expression \"quiet3\" }\n"
                      "DEF Turn RecursionRotationXYZ { expression \"quiet\" }\n"
                      "DEF Points RecursionCoordinate3 { point [ 0 0 0 ] }\n");
    ASSERT_NE(root, nullptr);
    int notified = 0;
    // Priority 0 makes the sensor fire at once on each notification rather than from the delay
    // queue, so notified counts synchronously.
    SoNodeSensor sensor([](void *n, SoSensor *) { ++*static_cast<int *>(n); }, &notified);
    sensor.setPriority(0);
    sensor.attach(root);

    auto node = [](const char *name) { return SoNode::getByName(name); };
    // Edits to expressions, bound fields, an ordinary cube under the recursion switch, and point
    // values must all fail to reach the root's sensor.
    static_cast<RecursionCalculator *>(node("Calc"))->expression = "quiet=2";
    static_cast<RecursionCalculator *>(node("Calc"))->value3 = SbVec3f(1, 2, 3);
    static_cast<RecursionSwitch *>(node("Sw"))->expression = "1";
    static_cast<SoCube *>(node("Below"))->width = 5;
    static_cast<RecursionTranslation *>(node("Move"))->translation = SbVec3f(1, 0, 0);
    static_cast<RecursionScale *>(node("Size"))->expression = "other3";
    static_cast<RecursionRotationXYZ *>(node("Turn"))->axis = SoRotationXYZ::Y;
    static_cast<RecursionCoordinate3 *>(node("Points"))->point.set1Value(1, SbVec3f(1, 1, 1));
    SoCallbackAction ca;
    ca.apply(root); // assigns variables that engines and bound fields follow
    // Zero after both the field edits and the traversal.
    EXPECT_EQ(notified, 0);

    // The sensor itself works: an ordinary node does notify.
    root->addChild(new SoCube);
    EXPECT_EQ(notified, 1);
    // Detached before the scene is released, so the sensor no longer watches the root when it goes
    // away.
    sensor.detach();
    releaseRecursionScene(root);
}

} // namespace
