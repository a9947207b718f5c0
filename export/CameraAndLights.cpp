#include "export/CameraAndLights.h"

#include "export/ShapeCollector.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSpotLight.h>
#include <Inventor/nodes/SoTranslation.h>
#include <algorithm>
#include <cmath>

void CameraAndLights::listenTo(ShapeCollector &collector) {
    collector.addPostCallback(SoCamera::getClassTypeId(), cameraMet, this);
    collector.addPostCallback(SoLight::getClassTypeId(), lightMet, this);
}

SoCallbackAction::Response CameraAndLights::cameraMet(void *data, SoCallbackAction *action,
                                                      const SoNode *node) {
    CameraAndLights *self = static_cast<CameraAndLights *>(data);
    // Only the first camera met is kept; a later camera leaves view as it is.
    if (!self->cameraFound) {
        if (self->aspect > 0) { // the camera's own volume, placed where the traversal met it
            self->view = static_cast<const SoCamera *>(node)->getViewVolume(self->aspect);
            // getViewVolume gives the volume in the camera's own space; the model matrix moves it
            // to where the camera stands in the world.
            self->view.transform(action->getModelMatrix());
        } else {
            // With aspect 0, the volume the action holds for the collector's viewport is taken
            // unchanged.
            self->view = action->getViewVolume();
        }
        self->cameraFound = true;
    }
    return SoCallbackAction::CONTINUE;
}

SoCallbackAction::Response CameraAndLights::lightMet(void *data, SoCallbackAction *action,
                                                     const SoNode *node) {
    const SoLight *light = static_cast<const SoLight *>(node);
    if (!light->on.getValue())
        return SoCallbackAction::CONTINUE;
    const SbMatrix &model = action->getModelMatrix();
    SceneLight l;
    l.colour = light->color.getValue();
    l.intensity = light->intensity.getValue();
    l.cutOffAngle = 0;
    l.dropOffRate = 0;
    l.headlight = false;
    SbVec3f direction(0, 0, -1), location(0, 0, 0);
    if (node->isOfType(SoDirectionalLight::getClassTypeId())) {
        l.kind = SceneLight::Directional;
        direction = static_cast<const SoDirectionalLight *>(node)->direction.getValue();
    } else if (node->isOfType(SoSpotLight::getClassTypeId())) {
        const SoSpotLight *spot = static_cast<const SoSpotLight *>(node);
        l.kind = SceneLight::Spot;
        direction = spot->direction.getValue();
        location = spot->location.getValue();
        // The half angle is clamped to 0..pi/2, so a cutOffAngle of 2.0 becomes about 1.571.
        l.cutOffAngle = std::min(std::max(spot->cutOffAngle.getValue(), 0.0f), float(M_PI / 2));
        l.dropOffRate = std::min(std::max(spot->dropOffRate.getValue(), 0.0f), 1.0f);
    } else if (node->isOfType(SoPointLight::getClassTypeId())) {
        l.kind = SceneLight::Point;
        location = static_cast<const SoPointLight *>(node)->location.getValue();
    } else {
        // Returns before the push, so a light of an unmatched type is left out of lights.
        return SoCallbackAction::CONTINUE; // a kind of light of its own: unknown here
    }
    model.multVecMatrix(location, l.location);
    model.multDirMatrix(direction, l.direction);
    // A matrix that scales to zero can map the direction to zero length; the negated test also
    // catches NaN, and the -Z fallback keeps normalize from dividing by zero.
    if (!(l.direction.length() > 0))
        l.direction.setValue(0, 0, -1);
    l.direction.normalize();
    static_cast<CameraAndLights *>(data)->lights.push_back(l);
    return SoCallbackAction::CONTINUE;
}

void CameraAndLights::viewAll(const SbBox3f &box) {
    // The toolkit's camera places itself for a scene; a box of the scene's
    // size stands in for it, so the scene is not traversed again.
    SoSeparator *stand = new SoSeparator;
    stand->ref();
    if (!box.isEmpty()) {
        SoTranslation *centre = new SoTranslation;
        centre->translation = box.getCenter();
        SoCube *cube = new SoCube;
        float x, y, z;
        box.getSize(x, y, z);
        cube->width = x;
        cube->height = y;
        cube->depth = z;
        stand->addChild(centre);
        stand->addChild(cube);
    }
    SoPerspectiveCamera *camera = new SoPerspectiveCamera;
    camera->ref();
    // Without an aspect a 4:3 shape is used, so viewAll gets a viewport of 640 by 480.
    float shape = aspect > 0 ? aspect : 4.0f / 3.0f;
    camera->viewAll(stand, SbViewportRegion(short(std::lround(480 * shape)), 480));
    view = camera->getViewVolume(shape);
    cameraFound = true;
    SceneLight headlight;
    headlight.kind = SceneLight::Directional;
    headlight.colour.setValue(1, 1, 1);
    headlight.intensity = 1;
    // The headlight shines along the camera's -Z axis as rotated by the orientation that viewAll
    // chose.
    camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), headlight.direction);
    headlight.cutOffAngle = headlight.dropOffRate = 0;
    headlight.headlight = true;
    lights.push_back(headlight);
    camera->unref();
    stand->unref();
}
