/*
 * Measures, during a callback traversal, how far along a scene camera's view each shape's bounding
 * box lies, and counts the shapes that lie wholly beyond the far plane or wholly before the near
 * one. Those counts then become warnings at the camera's source line. A CameraCheck is filled by
 * its shape pre-callback, which addTo must install before the traversal is applied, and report
 * reads the counts afterwards. checkSceneCamera runs that sequence on a traversal of its own, at
 * most once per run, and findSceneCamera supplies the camera.
 */
#include "render/CameraChecks.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/RecursionLocation.h"
#include "runtime/SceneGraph.h"

#include <Inventor/SbBox.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoLight.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoShape.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Reaches a shape's own box, which the toolkit computes for its bounding-box
// action and keeps for the classes of the shapes themselves.
struct ShapeBox : SoShape {
    // Taking the member's address through this derived struct lets outside code call the protected
    // computeBBox; the call still dispatches to the shape's own class, and the centre it computes
    // is discarded.
    static void of(SoShape *shape, SoAction *action, SbBox3f &box) {
        SbVec3f centre;
        (shape->*&ShapeBox::computeBBox)(action, box, centre);
    }
};

// Whether a light model of the scene draws in base colours, unlit by design
bool drawsInBaseColours(SoNode *root) {
    // Any BASE_COLOR light model among the reachable nodes is enough, wherever it stands relative
    // to the shapes.
    for (SoNode *node : reachableNodes(root))
        if (node->isOfType(SoLightModel::getClassTypeId()) &&
            static_cast<SoLightModel *>(node)->model.getValue() == SoLightModel::BASE_COLOR)
            return true;
    return false;
}

// Reports about the camera name its line (a camera made in memory has none)
void warnAtCamera(const SoCamera *camera, const std::string &text) {
    Diagnostics::warningAt(RecursionLocation::getFile(camera), RecursionLocation::getLine(camera),
                           "%s", text.c_str());
}

std::string number(float value) {
    char text[32];
    // %.4g keeps four significant digits: 1234.56 prints as 1235 and 12345.6 as 1.235e+04.
    snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// "1 of 2 shapes: it lies", "3 of the first 100000 shapes: they lie"
std::string ofShapes(long some, long all, bool first) {
    return std::to_string(some) + " of " + (first ? "the first " : "") + std::to_string(all) +
           (all == 1 ? " shape" : " shapes") + (some == 1 ? ": it lies" : ": they lie");
}

} // namespace

CameraCheck::CameraCheck(SoNode *root, SoCamera *camera, bool headlight, long limit)
    : root(root), camera(camera), headlight(headlight), limit(limit) {}

void CameraCheck::addTo(SoCallbackAction &action) {
    // Without a camera no callback is added, so measure is never reached and report stays silent.
    if (camera != NULL)
        action.addPreCallback(SoShape::getClassTypeId(), shapeMet, this);
}

SoCallbackAction::Response CameraCheck::shapeMet(void *data, SoCallbackAction *action,
                                                 const SoNode *node) {
    bool goOn = static_cast<CameraCheck *>(data)->measure(action, node);
    // ABORT ends the whole traversal, so the counts cover only the shapes met before the limit.
    return goOn ? SoCallbackAction::CONTINUE : SoCallbackAction::ABORT;
}

// Measures the shape's box along the view: the depth of each corner in the
// camera's space, where the camera looks along -z. A shape is seen through
// the camera when the viewing matrix in effect is the camera's (not before
// it, nor beside it in a separator); a camera sets it with its node's id.
bool CameraCheck::measure(SoCallbackAction *action, const SoNode *node) {
    if (camera == NULL)
        return true;
    const SoReplacedElement *viewing = static_cast<const SoReplacedElement *>(
        action->getState()->getConstElement(SoViewingMatrixElement::getClassStackIndex()));
    if (viewing->getNodeId() != camera->getNodeId())
        return true;
    SbBox3f box;
    ShapeBox::of(const_cast<SoShape *>(static_cast<const SoShape *>(node)), action, box);
    // A shape with an empty box is neither counted nor measured.
    if (box.isEmpty())
        return true;
    // SbMatrix multiplies row vectors, so the model matrix is applied first and then the viewing
    // matrix, taking the shape's local corners into camera space.
    SbMatrix toCamera = action->getModelMatrix() * action->getViewingMatrix();
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (int i = 0; i < 8; i++) {
        const SbVec3f &a = box.getMin(), &b = box.getMax();
        SbVec3f corner(i & 1 ? b[0] : a[0], i & 2 ? b[1] : a[1], i & 4 ? b[2] : a[2]), placed;
        toCamera.multVecMatrix(corner, placed);
        // The camera looks along -z, so depth is -z: a corner 5 units in front has z = -5 and
        // depth 5.
        low = std::min(low, -placed[2]);
        high = std::max(high, -placed[2]);
    }
    shapes++;
    farthest = std::max(farthest, high);
    // Only shapes wholly in front update nearest, so a shape around or behind the camera cannot
    // pull it to zero or below.
    if (low > 0.0f)
        nearest = std::min(nearest, low);
    // A shape that straddles the camera (low <= 0) is never counted as before the near plane, and
    // one the far plane only cuts into is not counted as beyond it.
    if (low > camera->farDistance.getValue())
        beyondFar++;
    else if (low > 0.0f && high < camera->nearDistance.getValue())
        beforeNear++;
    // With limit 0 this never stops; with limit 100000, the 100000th shape sets stopped, and the
    // traversal aborts.
    stopped = limit > 0 && shapes >= limit;
    return !stopped;
}

void CameraCheck::report() const {
    if (camera == NULL)
        return;
    std::string what = RecursionLocation::describe(camera);
    if (!headlight && !graphHolds(root, SoLight::getClassTypeId()) && !drawsInBaseColours(root))
        warnAtCamera(camera, std::string("the scene has a") +
                                 (strchr("AEIOU", what[0]) != NULL ? "n " : " ") + what +
                                 " and no light of its own, so it is drawn unlit, almost black "
                                 "(only a scene without a camera gets a headlight); add a light, "
                                 "such as DirectionalLight {} after the camera, or render with "
                                 "--headlight");
    float nearPlane = camera->nearDistance.getValue(), farPlane = camera->farDistance.getValue();
    if (beyondFar > 0)
        warnAtCamera(camera, "the " + what + "'s far plane leaves out " +
                                 ofShapes(beyondFar, shapes, stopped) +
                                 " wholly beyond farDistance " + number(farPlane) +
                                 ", and the model reaches " + number(farthest) +
                                 " from the camera (" + number(farthest - farPlane) +
                                 " beyond); set farDistance to more than " + number(farthest));
    if (beforeNear > 0)
        warnAtCamera(camera, "the " + what + "'s near plane leaves out " +
                                 ofShapes(beforeNear, shapes, stopped) +
                                 " wholly nearer than nearDistance " + number(nearPlane) +
                                 ", and the model comes within " + number(nearest) +
                                 " of the camera (" + number(nearPlane - nearest) +
                                 " nearer); set nearDistance to less than " + number(nearest));
}

void checkSceneCamera(SoNode *root, SoCamera *camera, bool headlight) {
    // The first call with a camera sets the flag, and every later call returns at once, even for
    // another root or camera.
    static bool checked = false; // once per run
    if (camera == NULL || checked)
        return;
    checked = true;
    CameraCheck check(root, camera, headlight, CameraCheck::shapesLooked);
    SoCallbackAction traversal;
    check.addTo(traversal);
    traversal.apply(root);
    check.report();
}

SoCamera *findSceneCamera(SoNode *root) {
    if (!graphHolds(root, SoCamera::getClassTypeId()))
        return NULL;
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    // FIRST yields the first camera in traversal order, the one a render reaches first.
    search.setInterest(SoSearchAction::FIRST);
    search.apply(root);
    return search.getPath() != NULL ? static_cast<SoCamera *>(search.getPath()->getTail()) : NULL;
}
