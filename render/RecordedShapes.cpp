#include "render/BatchProgram.h"

#include <Inventor/actions/SoCallbackAction.h>

using namespace batches;

namespace {

// Records a program for each child of `body` from a callback traversal, as
// the render traversal meets the same nodes in the same order with the same
// values (see batchRecordedShapes). Where the traversal is is followed by
// counting the nodes entered and left, which every node is: the action's
// path would be made anew, as long as the recursion is deep, at each node.
struct Recorder {
    SoGroup *body;
    struct Child {
        BatchBuilder builder;
        bool failed = false; // a node the program cannot stand for was met
        long shapes = 0;     // shapes met, also after that
    };
    std::vector<Child> children;
    int depth = 0;       // nodes entered and not yet left
    int bodyDepth = -1;  // the depth of `body` while the traversal is in it
    int childIndex = -1; // the child of `body` the traversal is in or was last

    // The child of `body` the traversal is in, NULL outside them
    Child *current() {
        return bodyDepth >= 0 && depth > bodyDepth && childIndex >= 0 ? &children[childIndex]
                                                                      : NULL;
    }

    static SoCallbackAction::Response enter(void *data, SoCallbackAction *, const SoNode *node) {
        Recorder *recorder = static_cast<Recorder *>(data);
        recorder->depth++;
        if (node == recorder->body && recorder->bodyDepth < 0) {
            recorder->bodyDepth = recorder->depth;
            recorder->childIndex = -1;
            return SoCallbackAction::CONTINUE;
        }
        if (recorder->depth == recorder->bodyDepth + 1) // the body's children, in order
            recorder->childIndex++;
        Child *child = recorder->current();
        if (child == NULL)
            return SoCallbackAction::CONTINUE;
        SoNode *met = const_cast<SoNode *>(node);
        if (met->isOfType(SoShape::getClassTypeId()))
            child->shapes++;
        if (!child->failed && !child->builder.enter(met))
            child->failed = true;
        // A child that draws what no program stands for (or more shapes
        // than allowed) leaves nothing to batch: the rest of a big scene
        // need not be traversed
        return child->failed && child->shapes > 0 ? SoCallbackAction::ABORT
                                                  : SoCallbackAction::CONTINUE;
    }

    static SoCallbackAction::Response leave(void *data, SoCallbackAction *, const SoNode *node) {
        Recorder *recorder = static_cast<Recorder *>(data);
        Child *child = recorder->current();
        if (child != NULL && !child->failed) {
            child->builder.leave(const_cast<SoNode *>(node));
            if (recorder->depth == recorder->bodyDepth + 1)
                child->builder.setVariablesAfter(RecursionElement::getValues());
        }
        if (recorder->depth == recorder->bodyDepth)
            recorder->bodyDepth = -1;
        recorder->depth--;
        return SoCallbackAction::CONTINUE;
    }
};

} // namespace

long batchRecordedShapes(SoNode *graph, SoGroup *body, long maxShapes) {
    if (BatchedShapes::getClassTypeId() == SoType::badType())
        BatchedShapes::initClass();
    Recorder recorder;
    recorder.body = body;
    recorder.children.resize(body->getNumChildren());
    for (Recorder::Child &child : recorder.children) {
        child.builder.batch = new BatchedShapes;
        child.builder.batch->ref();
        child.builder.maxShapes = maxShapes; // and all children together, below
        child.builder.levels.push_back({false, 0});
    }
    std::vector<float> before = RecursionElement::getValues();
    SoCallbackAction action;
    action.addPreCallback(SoNode::getClassTypeId(), Recorder::enter, &recorder);
    action.addPostCallback(SoNode::getClassTypeId(), Recorder::leave, &recorder);
    action.apply(graph);
    // A traversal ended early leaves the variables where it stopped; a whole
    // one of a static scene leaves them as it found them
    if (action.hasTerminated())
        RecursionElement::setValues(before);
    // Usable when the traversal was whole and left the variables as it
    // found them (a static scene draws the same at every traversal), and
    // when no child draws shapes the program cannot stand for.
    bool usable =
        !action.hasTerminated() && RecursionElement::holdsValues(before) && !WorkBudget::wasCut();
    long shapes = 0;
    for (Recorder::Child &child : recorder.children) {
        // A child that changes the matrix or the material for the children
        // after it (a group, not a separator) cannot be held in a batch,
        // which is a separator.
        const BatchBuilder &builder = child.builder;
        if (builder.levels.size() != 1 || builder.levels[0].pushed || !builder.materials.empty())
            child.failed = true;
        usable = usable && !(child.failed && child.shapes > 0);
        if (!child.failed)
            shapes += child.builder.batch->getNumShapes();
    }
    usable = usable && shapes <= maxShapes;
    for (size_t i = 0; i < recorder.children.size(); i++) {
        Recorder::Child &child = recorder.children[i];
        BatchedShapes *batch = child.builder.batch;
        if (child.builder.finish(usable && !child.failed) && batch->getNumShapes() > 0) {
            batch->addChild(body->getChild((int)i));
            body->replaceChild((int)i, batch);
        }
        batch->unref();
    }
    return usable ? shapes : -1;
}
