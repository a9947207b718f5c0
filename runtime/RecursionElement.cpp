#include "runtime/RecursionElement.h"

#include "diagnostics/Diagnostics.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoHandleEventAction.h>
#include <Inventor/actions/SoPickAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <algorithm>
#include <cstring>

SO_ELEMENT_SOURCE(RecursionElement);

SoField *RecursionElement::backPointer[maxRecursion];
SbBool RecursionElement::isVector[maxRecursion];
int RecursionElement::refCounter[maxRecursion];
SbString RecursionElement::name[maxRecursion];
int RecursionElement::count;

void RecursionElement::initClass() {
    SO_ELEMENT_INIT_CLASS(RecursionElement, SoReplacedElement);

    // Every action that can run a recursion separator's snapshot traversal.
    SO_ENABLE(SoCallbackAction, RecursionElement);
    SO_ENABLE(SoGLRenderAction, RecursionElement);
    SO_ENABLE(SoGetBoundingBoxAction, RecursionElement);
    SO_ENABLE(SoGetMatrixAction, RecursionElement);
    SO_ENABLE(SoHandleEventAction, RecursionElement);
    SO_ENABLE(SoPickAction, RecursionElement);
    SO_ENABLE(SoSearchAction, RecursionElement);
    SO_ENABLE(SoRayPickAction, RecursionElement);

    count = 0;
}

RecursionElement::~RecursionElement() {}

void RecursionElement::init(SoState *state) {
    SoReplacedElement::init(state);
}

inline void RecursionElement::readSlot(int slot, float *row) {
    if (isVector[slot]) {
        const SbVec3f &v = static_cast<SoSFVec3f *>(backPointer[slot])->getValue();
        row[0] = v[0];
        row[1] = v[1];
        row[2] = v[2];
    } else {
        row[0] = static_cast<SoSFFloat *>(backPointer[slot])->getValue();
    }
}

// A variable that holds the value already is not set again: setting it
// would notify every engine connected from it, and an engine is consistent
// with the value either way (it was marked for evaluation when the value
// last changed, or it has evaluated since). The values are compared bit for
// bit, so a change of sign of zero or a different not-a-number is still set.
inline void RecursionElement::writeSlot(int slot, const float *row) {
    if (isVector[slot]) {
        SoSFVec3f *field = static_cast<SoSFVec3f *>(backPointer[slot]);
        if (memcmp(field->getValue().getValue(), row, 3 * sizeof(float)) != 0)
            field->setValue(row);
    } else {
        SoSFFloat *field = static_cast<SoSFFloat *>(backPointer[slot]);
        float value = field->getValue();
        if (memcmp(&value, row, sizeof(float)) != 0)
            field->setValue(row[0]);
    }
}

void RecursionElement::store(SoState *state, SoNode *node) {
    RecursionElement *el = static_cast<RecursionElement *>(
        SoReplacedElement::getElement(state, classStackIndex, node));
    if (el == NULL) // an action that does not carry the element
        return;
    if (el->value.size() < 3 * (size_t)count)
        el->value.resize(3 * count);
    float *row = el->value.data();
    for (int i = 0; i < count; i++, row += 3)
        readSlot(i, row);
}

void RecursionElement::retrieve(SoState *state, SoNode *node) {
    RecursionElement *el = static_cast<RecursionElement *>(
        SoReplacedElement::getElement(state, classStackIndex, node));
    if (el == NULL)
        return;
    // Only the rows this level stored: a variable registered since (by a
    // load while the traversal runs, which no program does) keeps its value.
    int rows = std::min(count, (int)el->value.size() / 3);
    const float *row = el->value.data();
    for (int i = 0; i < rows; i++, row += 3)
        writeSlot(i, row);
}

std::vector<float> RecursionElement::getValues() {
    std::vector<float> values(3 * count);
    for (int i = 0; i < count; i++)
        readSlot(i, &values[3 * i]);
    return values;
}

bool RecursionElement::holdsValues(const std::vector<float> &values) {
    std::vector<float> now = getValues();
    // (no variables: no data to compare, and memcmp takes no null pointer)
    return now.size() == values.size() &&
           (now.empty() || memcmp(now.data(), values.data(), now.size() * sizeof(float)) == 0);
}

void RecursionElement::setValues(const std::vector<float> &values) {
    if (values.size() != 3 * (size_t)count)
        return;
    for (int i = 0; i < count; i++)
        writeSlot(i, &values[3 * i]);
}

int RecursionElement::findSlot(const SoField *field) {
    for (int i = 0; i < count; i++)
        if (backPointer[i] == field)
            return i;
    return -1;
}

void RecursionElement::registerField(SbString fieldName, SoField *field) {
    RECURSION_ASSERT(field != NULL && (field->getTypeId() == SoSFVec3f::getClassTypeId() ||
                                       field->getTypeId() == SoSFFloat::getClassTypeId()));

    int slot = findSlot(field);
    if (slot >= 0) {
        refCounter[slot]++;
        return;
    }
    if (!RECURSION_CHECK(count < maxRecursion,
                         std::string("more than 256 assigned variables; variable \"") +
                             fieldName.getString() +
                             "\" is not saved and restored by recursion separators"))
        return;
    backPointer[count] = field;
    refCounter[count] = 1;
    isVector[count] = field->getTypeId() == SoSFVec3f::getClassTypeId();
    name[count] = fieldName;
    count++;
}

void RecursionElement::unregisterField(SoField *field) {
    // A field that is not held (none at all, or one whose registration was
    // refused or already given back) leaves the registry as it is.
    int slot = findSlot(field);
    if (field == NULL || slot < 0)
        return;
    if (--refCounter[slot] > 0)
        return;
    count--;
    if (slot != count) {
        backPointer[slot] = backPointer[count];
        isVector[slot] = isVector[count];
        refCounter[slot] = refCounter[count];
        name[slot] = name[count];
    }
    backPointer[count] = NULL;
    refCounter[count] = 0;
    isVector[count] = FALSE;
    name[count] = "";
}
