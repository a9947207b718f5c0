#ifndef TESSVANE_RECURSIONTRANSLATION_H
#define TESSVANE_RECURSIONTRANSLATION_H

#include "runtime/RecursionSubNode.h"

#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoSubNode.h>
#include <Inventor/nodes/SoTranslation.h>

// A translation whose vector follows a recursion variable.
// The set-up connects `translation` from the vector variable that `expression` names, so
// every traversal applies the variable's value of that moment.
class RecursionTranslation : public SoTranslation {
    SO_NODE_HEADER(RecursionTranslation);

public:
    SoSFString expression; // name of the vector variable, used whole (no blanks removed)

    static void initClass();
    RecursionTranslation();

    // Changes of the variable leave the node as it is (see RECURSION_BOUND_NODE_SOURCE)
    virtual void notify(SoNotList *list);

    // Written form: the expression line only, never the connected `translation`
    virtual void write(SoWriteAction *action);

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

private:
    virtual ~RecursionTranslation();
};

#endif
