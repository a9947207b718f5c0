#include "render/CameraPlacement.h"

#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

float radians(float degrees) {
    return degrees * (float)(M_PI / 180.0);
}

// The corners of a world box, in the camera's coordinates
std::vector<SbVec3f> cornersOf(const SbBox3f &box, const SbMatrix &toCamera) {
    std::vector<SbVec3f> corners;
    const SbVec3f &low = box.getMin(), &high = box.getMax();
    for (int i = 0; i < 8; i++) {
        SbVec3f corner(i & 1 ? high[0] : low[0], i & 2 ? high[1] : low[1],
                       i & 4 ? high[2] : low[2]);
        SbVec3f placed;
        toCamera.multVecMatrix(corner, placed);
        corners.push_back(placed);
    }
    return corners;
}

// How far ahead of the camera (along its view) each corner lies: the nearest and the farthest
void depthRange(const SoCamera *camera, const std::vector<SbVec3f> &corners, float &nearest,
                float &farthest) {
    SbVec3f view;
    camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), view);
    SbVec3f position = camera->position.getValue();
    nearest = farthest = (corners[0] - position).dot(view);
    for (const SbVec3f &corner : corners) {
        float depth = (corner - position).dot(view);
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
}

// Turns the camera about `centre`: the azimuth about the vertical, then the
// elevation about the camera's right-hand side as it then is.
void turnCamera(SoCamera *camera, const SbVec3f &centre, float azimuth, float elevation) {
    SbRotation orientation = camera->orientation.getValue();
    SbRotation turn(SbVec3f(0, 1, 0), radians(azimuth));
    SbVec3f right;
    (orientation * turn).multVec(SbVec3f(1, 0, 0), right);
    SbRotation both = turn * SbRotation(right, -radians(elevation));
    SbVec3f offset;
    both.multVec(camera->position.getValue() - centre, offset);
    camera->position = centre + offset;
    camera->orientation = orientation * both;
}

// The tangents of half the view's angles across and up, as the toolkit's
// camera adjusts them to the viewport: the height angle spans the smaller
// side of the picture.
void halfAngleTangents(float heightAngle, float aspect, float &across, float &up) {
    float half = std::tan(heightAngle / 2.0f);
    up = aspect < 1.0f ? half / aspect : half;
    across = up * aspect;
}

// Places the camera on its line of sight through `centre` so that every
// corner lies in the picture with `margin` of each side free.
void fitCamera(SoCamera *camera, const SbVec3f &centre, const std::vector<SbVec3f> &corners,
               float aspect, float margin) {
    SbRotation orientation = camera->orientation.getValue();
    SbVec3f right, up, back;
    orientation.multVec(SbVec3f(1, 0, 0), right);
    orientation.multVec(SbVec3f(0, 1, 0), up);
    orientation.multVec(SbVec3f(0, 0, 1), back);
    float share = 1.0f - 2.0f * margin; // of each half of the picture
    float distance = 0.0f, extent = 0.0f;
    if (camera->isOfType(SoPerspectiveCamera::getClassTypeId())) {
        float across, upward;
        halfAngleTangents(static_cast<SoPerspectiveCamera *>(camera)->heightAngle.getValue(),
                          aspect, across, upward);
        for (const SbVec3f &corner : corners) {
            SbVec3f offset = corner - centre;
            float toward = offset.dot(back);
            distance = std::max(distance, toward + std::fabs(offset.dot(right)) / (across * share));
            distance = std::max(distance, toward + std::fabs(offset.dot(up)) / (upward * share));
        }
    } else if (camera->isOfType(SoOrthographicCamera::getClassTypeId())) {
        // The height spans the smaller side, as the angle above does
        float halfUp = 0.0f;
        for (const SbVec3f &corner : corners) {
            SbVec3f offset = corner - centre;
            halfUp = std::max(halfUp, std::fabs(offset.dot(up)) / share);
            halfUp = std::max(halfUp, std::fabs(offset.dot(right)) / (aspect * share));
            extent = std::max(extent, offset.length());
        }
        static_cast<SoOrthographicCamera *>(camera)->height =
            2.0f * halfUp * (aspect < 1.0f ? aspect : 1.0f);
        distance = 2.0f * extent;
    } else {
        return; // a camera kind of its own: left where it is
    }
    if (!(distance > 0.0f))
        return;
    camera->position = centre + back * distance;
    camera->focalDistance = distance;
}

// Widens the near and far planes so that the corners lie between them
void holdBetweenPlanes(SoCamera *camera, const std::vector<SbVec3f> &corners) {
    float nearest, farthest;
    depthRange(camera, corners, nearest, farthest);
    if (farthest <= 0.0f)
        return;
    if (nearest > 0.0f && camera->nearDistance.getValue() > 0.9f * nearest)
        camera->nearDistance = 0.9f * nearest;
    if (camera->farDistance.getValue() < 1.1f * farthest)
        camera->farDistance = 1.1f * farthest;
}

} // namespace

bool cameraOptionsGiven(const OffscreenImage &image) {
    return image.azimuth != 0.0f || image.elevation != 0.0f || image.zoom != 1.0f ||
           image.margin >= 0.0f;
}

void placeCamera(SoCamera *camera, const OffscreenImage &image, const SbMatrix &toCamera,
                 const SbBox3f &box, float aspect) {
    if (!box.isEmpty()) {
        std::vector<SbVec3f> corners = cornersOf(box, toCamera);
        SbVec3f centre;
        toCamera.multVecMatrix(box.getCenter(), centre);
        if (image.azimuth != 0.0f || image.elevation != 0.0f)
            turnCamera(camera, centre, image.azimuth, image.elevation);
        if (image.margin >= 0.0f)
            fitCamera(camera, centre, corners, aspect, image.margin);
        if (image.azimuth != 0.0f || image.elevation != 0.0f || image.margin >= 0.0f)
            holdBetweenPlanes(camera, corners);
    }
    if (image.zoom == 1.0f)
        return;
    if (camera->isOfType(SoPerspectiveCamera::getClassTypeId())) {
        SoPerspectiveCamera *perspective = static_cast<SoPerspectiveCamera *>(camera);
        float half = std::tan(perspective->heightAngle.getValue() / 2.0f) / image.zoom;
        perspective->heightAngle = 2.0f * std::atan(half);
    } else if (camera->isOfType(SoOrthographicCamera::getClassTypeId())) {
        SoOrthographicCamera *orthographic = static_cast<SoOrthographicCamera *>(camera);
        orthographic->height = orthographic->height.getValue() / image.zoom;
    }
}
