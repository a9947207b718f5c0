#include "SceneCheck.h"

#include "Diagnostics.h"
#include "Recursion.h"

#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoShape.h>
#include <cstdio>

namespace {

SoCallbackAction::Response countShape(void *count, SoCallbackAction *, const SoNode *) {
    ++*static_cast<long *>(count);
    return SoCallbackAction::CONTINUE;
}

const char *plural(long n) {
    return n == 1 ? "" : "s";
}

} // namespace

int checkScene(const char *sceneFile) {
    SoSeparator *root = loadRecursionFile(sceneFile);
    long shapes = 0;
    if (root != NULL) {
        RecursionSeparator::resetDeepestLevel();
        SoCallbackAction traversal;
        traversal.addPreCallback(SoShape::getClassTypeId(), countShape, &shapes);
        traversal.apply(root);
        // The shape that passed the budget met this count before the budget
        // refused it
        if (RecursionBudget::getMaxShapes() > 0 && shapes > RecursionBudget::getMaxShapes())
            shapes = RecursionBudget::getMaxShapes();
    } else {
        Diagnostics::error("cannot load scene file '%s'", sceneFile);
    }
    int levels = RecursionSeparator::getDeepestLevel();
    int variables = RecursionElement::getCount();
    int reports = Diagnostics::getNumReported();
    printf("%s: %ld shape%s drawn, recursion %d level%s deep, %d recursion variable%s, %d "
           "report%s\n",
           sceneFile, shapes, plural(shapes), levels, plural(levels), variables, plural(variables),
           reports, plural(reports));
    fflush(stdout);
    return reports == 0 ? 0 : 1;
}
