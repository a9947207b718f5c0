#ifndef TESSVANE_CAMERA_PLACEMENT_H
#define TESSVANE_CAMERA_PLACEMENT_H

#include "render/OffscreenRender.h"

#include <Inventor/SbBox.h>
#include <Inventor/SbLinear.h>

class SoCamera;

// The camera of an off-screen image as the command line places it, after
// the standard view or the scene's own camera has placed it:
//
// 1. --azimuth and --elevation turn it about the centre of the model's
//    bounding box: the azimuth about the vertical (the +y of the camera's
//    coordinates), positive towards the model's right side, then the
//    elevation up over the model (positive: seen from above), keeping the
//    distance to the centre;
// 2. --margin fits it, along the direction it then looks, so that the
//    model's bounding box lies whole in the picture of that aspect ratio
//    with that share of the width and height free at each side (the
//    standard view's own fit, without --margin, fits the box's sphere
//    within the picture's height, which cuts a tall model in a wide
//    picture), with near and far planes around the box;
// 3. --zoom magnifies it: a narrower view angle (perspective) or height
//    (orthographic) about the same line of sight.
//
// A camera moved by 1 or 2 has its near and far planes widened where the
// box would be cut, never narrowed. `toCamera` takes world coordinates to
// those of the camera's fields (the inverse of the model matrix where it
// stands); `box` is the model's bounding box in world coordinates.
bool cameraOptionsGiven(const OffscreenImage &image);
void placeCamera(SoCamera *camera, const OffscreenImage &image, const SbMatrix &toCamera,
                 const SbBox3f &box, float aspect);

#endif
