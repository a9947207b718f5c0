#include "runtime/RecursionBaseColor.h"

#include "runtime/RecursionSubNode.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/RecursionLocation.h"

#include <Inventor/fields/SoSFVec3f.h>
#include <cmath>
#include <cstdio>

SO_NODE_SOURCE(RecursionBaseColor);

void RecursionBaseColor::initClass() {
    SO_NODE_INIT_CLASS(RecursionBaseColor, SoBaseColor, "BaseColor");
}

RecursionBaseColor::RecursionBaseColor() : variable(NULL), clampReported(FALSE) {
    SO_NODE_CONSTRUCTOR(RecursionBaseColor);
    SO_NODE_ADD_FIELD(expression, (""));
    SO_NODE_ADD_FIELD(hsv, (FALSE));
    // `rgb` changes at every visit of a bound node: nobody is told
    enableNotify(FALSE);
}

RECURSION_LOCATED_SOURCE(RecursionBaseColor, SoBaseColor)

void RecursionBaseColor::bindVariable(SoSFVec3f *bound) {
    variable = bound;
}

// A component held in 0..1; false when it had to be (NaN counts as 0)
static bool clampUnit(float &value) {
    if (value >= 0.0f && value <= 1.0f)
        return true;
    value = value > 1.0f ? 1.0f : 0.0f;
    return false;
}

SbColor RecursionBaseColor::applyVariable() {
    if (variable == NULL)
        return rgb.getNum() > 0 ? rgb[0] : SbColor(0.8f, 0.8f, 0.8f);
    SbVec3f value = variable->getValue();
    float c[3] = {value[0], value[1], value[2]};
    bool inRange = true;
    int first = 0;
    if (hsv.getValue()) {
        // A hue counts in turns, so any finite hue names a colour
        if (std::isfinite(c[0]))
            c[0] -= std::floor(c[0]);
        else
            inRange = false, c[0] = 0.0f;
        first = 1;
    }
    for (int i = first; i < 3; i++)
        inRange = clampUnit(c[i]) && inRange;
    if (!inRange)
        reportClamped(value);
    SbColor colour;
    if (hsv.getValue())
        colour.setHSVValue(c);
    else
        colour.setValue(c);
    // Setting the field gives the node a new id, also with notification
    // off: the toolkit's material element sends a colour to GL only when it
    // comes from another node id than the last one.
    if (rgb.getNum() != 1 || rgb[0] != colour)
        rgb.setValue(colour);
    return colour;
}

void RecursionBaseColor::reportClamped(const SbVec3f &value) {
    if (clampReported)
        return;
    clampReported = TRUE;
    char values[128];
    snprintf(values, sizeof values, "%g %g %g", value[0], value[1], value[2]);
    Diagnostics::warningAt(
        RecursionLocation::getFile(this), RecursionLocation::getLine(this),
        "%s bound to variable \"%s\" gets %s, outside the colours it can show (%s); it is "
        "clamped there (reported once)",
        RecursionLocation::describe(this).c_str(), expression.getValue().getString(), values,
        hsv.getValue() ? "saturation and value from 0 to 1; the hue wraps"
                       : "red, green and blue each from 0 to 1");
}

void RecursionBaseColor::doAction(SoAction *action) {
    applyVariable();
    SoBaseColor::doAction(action);
}

void RecursionBaseColor::GLRender(SoGLRenderAction *action) {
    applyVariable();
    SoBaseColor::GLRender(action);
}

void RecursionBaseColor::callback(SoCallbackAction *action) {
    applyVariable();
    SoBaseColor::callback(action);
}

void RecursionBaseColor::write(SoWriteAction *action) {
    if (hsv.getValue())
        writeExpressionNode(this, action, {&expression, &hsv});
    else
        writeExpressionNode(this, action, {&expression});
}
