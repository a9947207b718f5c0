#include "runtime/RecursionInitAction.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/ExprPreprocessor.h"
#include "runtime/RecursionBaseColor.h"
#include "runtime/RecursionCalculator.h"
#include "runtime/RecursionLocation.h"
#include "runtime/RecursionRandom.h"
#include "runtime/RecursionRotationXYZ.h"
#include "runtime/RecursionScale.h"
#include "runtime/RecursionSeparator.h"
#include "runtime/RecursionSwitch.h"
#include "runtime/RecursionTranslation.h"
#include "runtime/SceneGraph.h"

#include <Inventor/SoDB.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoSeparator.h>

SO_ACTION_SOURCE(RecursionInitAction);

int RecursionInitAction::numConstructed = 0;

void RecursionInitAction::initClass() {
    SO_ACTION_INIT_CLASS(RecursionInitAction, RecursionWalkAction);
    SO_ACTION_ADD_METHOD(SoSeparator, disableCache);
    SO_ACTION_ADD_METHOD(RecursionCalculator, setupCalculator);
    SO_ACTION_ADD_METHOD(RecursionSwitch, setupSwitch);
    SO_ACTION_ADD_METHOD(RecursionTranslation, setupTranslation);
    SO_ACTION_ADD_METHOD(RecursionScale, setupScale);
    SO_ACTION_ADD_METHOD(RecursionRotationXYZ, setupRotationXYZ);
    SO_ACTION_ADD_METHOD(RecursionBaseColor, setupBaseColor);
    SO_ACTION_ADD_METHOD(RecursionRandom, setupRandomField);
}

RecursionInitAction::RecursionInitAction() {
    SO_ACTION_CONSTRUCTOR(RecursionInitAction);
    numConstructed++;
}

RecursionInitAction::~RecursionInitAction() {}

void RecursionInitAction::disableCache(SoAction *action, SoNode *node) {
    SoSeparator *sep = static_cast<SoSeparator *>(node);
    int mode = node->getName() == "Cache" ? SoSeparator::ON : SoSeparator::OFF;
    // Nothing has a cache of the scene yet, so the changes need not notify the
    // ancestors; in a deeply nested scene that would take time quadratic in
    // the nesting depth.
    SbBool notifying = sep->enableNotify(FALSE);
    setSeparatorCaching(sep, mode);
    sep->enableNotify(notifying);
    // The set-up never enters a recursion separator: that is where cycles close.
    if (node->getTypeId() == RecursionSeparator::getClassTypeId())
        return;
    node->doAction(action);
}

void RecursionInitAction::setupCalculator(SoAction *, SoNode *node) {
    RECURSION_ASSERT(node->getTypeId() == RecursionCalculator::getClassTypeId());
    ExpressionPreprocessor::run(static_cast<RecursionCalculator *>(node));
}

void RecursionInitAction::setupSwitch(SoAction *action, SoNode *node) {
    RECURSION_ASSERT(node->getTypeId() == RecursionSwitch::getClassTypeId());
    ExpressionPreprocessor::run(static_cast<RecursionSwitch *>(node));
    node->doAction(action);
}

// Looks up the variable a bound node names and checks its type. A missing or
// mistyped variable is reported at the node's place with its variable name,
// and the node stays unconnected: it then acts as its plain parent type.
static SoField *boundVariable(const SoNode *node, const SbString &text, SoType wanted) {
    SbName name(text);
    SoField *field = SoDB::getGlobalField(name);
    std::string bound =
        RecursionLocation::describe(node) + " bound to variable \"" + text.getString() + "\"";
    if (field == NULL) {
        // A variable whose kind clashed elsewhere was reported there
        if (ExpressionPreprocessor::noteClash(text))
            Diagnostics::errorAt(RecursionLocation::getFile(node), RecursionLocation::getLine(node),
                                 "%s, which no expression or random node creates before it; the "
                                 "node is left unbound: assign the variable with a "
                                 "RecursionCalculator before it (a bound node takes a variable's "
                                 "name, not an expression)",
                                 bound.c_str());
        return NULL;
    }
    bool vector = field->getTypeId() == SoSFVec3f::getClassTypeId();
    if (vector == (wanted == SoSFVec3f::getClassTypeId()))
        return field;
    ExpressionPreprocessor::reportClash(
        node, text,
        bound + ", which is a " + (vector ? "vector, not a scalar" : "scalar, not a vector") +
            "; the node is left unbound",
        vector ? "scalar names do not end in 3" : "vector names end in 3");
    return NULL;
}

// Connects a bound node's value field to the variable it names.
static void bind(SoNode *node, const SoSFString &expression, SoType wanted, SoField &value) {
    SoField *field = boundVariable(node, expression.getValue(), wanted);
    if (field == NULL)
        return;
    value.connectFrom(field);
    ExpressionPreprocessor::noteRead(node, expression.getValue());
}

void RecursionInitAction::setupTranslation(SoAction *, SoNode *node) {
    RecursionTranslation *t = static_cast<RecursionTranslation *>(node);
    bind(t, t->expression, SoSFVec3f::getClassTypeId(), t->translation);
}

void RecursionInitAction::setupScale(SoAction *, SoNode *node) {
    RecursionScale *s = static_cast<RecursionScale *>(node);
    bind(s, s->expression, SoSFVec3f::getClassTypeId(), s->scaleFactor);
}

void RecursionInitAction::setupRotationXYZ(SoAction *, SoNode *node) {
    RecursionRotationXYZ *r = static_cast<RecursionRotationXYZ *>(node);
    bind(r, r->expression, SoSFFloat::getClassTypeId(), r->angle);
}

// The colour node reads its variable at every visit itself (it clamps the
// value and may read it as hue, saturation and value), so it keeps the
// variable instead of connecting a field to it.
void RecursionInitAction::setupBaseColor(SoAction *, SoNode *node) {
    RecursionBaseColor *c = static_cast<RecursionBaseColor *>(node);
    SoField *field = boundVariable(c, c->expression.getValue(), SoSFVec3f::getClassTypeId());
    c->bindVariable(static_cast<SoSFVec3f *>(field));
    if (field != NULL)
        ExpressionPreprocessor::noteRead(c, c->expression.getValue());
}

void RecursionInitAction::setupRandomField(SoAction *, SoNode *node) {
    RecursionRandom *random = static_cast<RecursionRandom *>(node);
    random->setField();
    ExpressionPreprocessor::noteAssigned(random->expression.getValue());
}
