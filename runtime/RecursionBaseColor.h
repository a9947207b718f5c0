#ifndef TESSVANE_RECURSION_BASE_COLOR_H
#define TESSVANE_RECURSION_BASE_COLOR_H

#include "runtime/RecursionSubNode.h"

#include <Inventor/SbColor.h>
#include <Inventor/fields/SoSFBool.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoBaseColor.h>
#include <Inventor/nodes/SoSubNode.h>

class SoSFVec3f;

// A base colour that follows a recursion variable. The set-up binds it to
// the vector variable that `expression` names; at every visit the diffuse
// colour of what follows is that variable's value of the moment, read as
// red, green and blue, or with `hsv` as hue (in turns: 0 red, 1/3 green,
// 2/3 blue, 1 red again), saturation and value. A component outside 0..1 is
// clamped into it (a hue wraps), with one warning at the node's line.
class RecursionBaseColor : public SoBaseColor {
    SO_NODE_HEADER(RecursionBaseColor);

public:
    SoSFString expression; // name of the vector variable, used whole (no blanks removed)
    SoSFBool hsv;          // the variable holds hue, saturation and value, not red, green, blue

    static void initClass();
    RecursionBaseColor();

    // Binds the node to its variable (the set-up); NULL lets it go (the
    // tear-down): the node is then a plain base colour of its `rgb`
    void bindVariable(SoSFVec3f *variable);
    SbBool isBound() const { return variable != NULL; }

    // The colour a visit now applies: the variable's value as a colour,
    // clamped, once bound; the first of `rgb` before. Puts it into `rgb`.
    SbColor applyVariable();

    // Written form: the expression line (and hsv when set), never `rgb`
    virtual void write(SoWriteAction *action);

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

    // Traversal: the colour of the moment, then the base colour's own
    virtual void doAction(SoAction *action);
    virtual void GLRender(SoGLRenderAction *action);
    virtual void callback(SoCallbackAction *action);

private:
    virtual ~RecursionBaseColor();

    // Warns, once, of a value outside the colours that can be shown
    void reportClamped(const SbVec3f &value);

    SoSFVec3f *variable;  // the bound variable, NULL when unbound
    SbBool clampReported; // a value outside the range was reported
};

#endif
