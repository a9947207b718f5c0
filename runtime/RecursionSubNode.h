#ifndef TESSVANE_RECURSION_SUB_NODE_H
#define TESSVANE_RECURSION_SUB_NODE_H

// Macros for the parts that several runtime node classes have alike, in the
// manner of the toolkit's own SoSubNode.h.

#include "runtime/RecursionLocation.h"
#include "runtime/RecursionWriting.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoHandleEventAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/misc/SoNotification.h>
#include <Inventor/nodes/SoSubNode.h>

// Declares the eight per-action methods of a node that acts the same in every
// traversal: each one calls the node's doAction. Put it in a protected part.
#define RECURSION_EVERY_ACTION_HEADER()                                                            \
    virtual void GLRender(SoGLRenderAction *action);                                               \
    virtual void callback(SoCallbackAction *action);                                               \
    virtual void getBoundingBox(SoGetBoundingBoxAction *action);                                   \
    virtual void getMatrix(SoGetMatrixAction *action);                                             \
    virtual void handleEvent(SoHandleEventAction *action);                                         \
    virtual void pick(SoPickAction *action);                                                       \
    virtual void rayPick(SoRayPickAction *action);                                                 \
    virtual void search(SoSearchAction *action)

// Defines one per-action method of a node class that calls its doAction.
#define RECURSION_DO_ACTION_IN(className, method, ActionType)                                      \
    void className::method(ActionType *action) {                                                   \
        doAction(action);                                                                          \
    }

// Defines what RECURSION_EVERY_ACTION_HEADER declares.
#define RECURSION_EVERY_ACTION_SOURCE(className)                                                   \
    RECURSION_DO_ACTION_IN(className, GLRender, SoGLRenderAction)                                  \
    RECURSION_DO_ACTION_IN(className, callback, SoCallbackAction)                                  \
    RECURSION_DO_ACTION_IN(className, getBoundingBox, SoGetBoundingBoxAction)                      \
    RECURSION_DO_ACTION_IN(className, getMatrix, SoGetMatrixAction)                                \
    RECURSION_DO_ACTION_IN(className, handleEvent, SoHandleEventAction)                            \
    RECURSION_DO_ACTION_IN(className, pick, SoPickAction)                                          \
    RECURSION_DO_ACTION_IN(className, rayPick, SoRayPickAction)                                    \
    RECURSION_DO_ACTION_IN(className, search, SoSearchAction)

// Declares readInstance, which remembers where the node is read (see
// RecursionLocation); put it in a protected part.
#define RECURSION_LOCATED_HEADER() virtual SbBool readInstance(SoInput *in, unsigned short flags)

// Defines what RECURSION_LOCATED_HEADER declares, and the destructor, which
// forgets the place again.
#define RECURSION_LOCATED_SOURCE(className, parentClass)                                           \
    SbBool className::readInstance(SoInput *in, unsigned short flags) {                            \
        RecursionLocation::record(this, in);                                                       \
        return parentClass::readInstance(in, flags);                                               \
    }                                                                                              \
    className::~className() {                                                                      \
        RecursionLocation::forget(this);                                                           \
    }

// Defines a bound node: a standard node whose value field the set-up
// connects to the variable its `expression` field names. The class gets its
// type, derived from the type the toolkit knows as `parentName`, a
// constructor that adds `expression` and switches notification off (the
// connected field changes at every traversal), and a written form of the
// fields listed last (`&expression`, and any plain field written with it).
//
// A change of the variable marks the connected field to be read again and
// goes no further: the node keeps its identity (the toolkit's node id). A
// new id at every change would make the node a new one to the model matrix
// at every recursion level, which keeps the ids of all the transforms it
// has passed, so that a recursion through the node would hold memory
// growing with the square of its depth.
#define RECURSION_BOUND_NODE_SOURCE(className, parentClass, parentName, ...)                       \
    SO_NODE_SOURCE(className);                                                                     \
    void className::initClass() {                                                                  \
        SO_NODE_INIT_CLASS(className, parentClass, parentName);                                    \
    }                                                                                              \
    className::className() {                                                                       \
        SO_NODE_CONSTRUCTOR(className);                                                            \
        SO_NODE_ADD_FIELD(expression, (""));                                                       \
        enableNotify(FALSE);                                                                       \
    }                                                                                              \
    RECURSION_LOCATED_SOURCE(className, parentClass)                                               \
    void className::notify(SoNotList *list) {                                                      \
        SoField *through = list->getLastField();                                                   \
        if (through == NULL || !through->isConnected())                                            \
            parentClass::notify(list);                                                             \
    }                                                                                              \
    void className::write(SoWriteAction *action) {                                                 \
        writeExpressionNode(this, action, {__VA_ARGS__});                                          \
    }

#endif
