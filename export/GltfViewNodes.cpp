/*
 * Converts the scene's view volume and lights into the glTF camera and punctual-light values held
 * by ViewNodes, then prints them as JSON fragments. The constructor does all the computing once.
 * nodesJson and definitionsJson only print the stored values, and they must agree on the order of
 * the lights, since light node i names light i of the extension and the camera node names camera
 * 0.
 */
#include "export/GltfParts.h"

#include <algorithm>
#include <cstring>

static void place(GltfWriter::ViewNodes::Placed &at, const SbVec3f &translation,
                  const SbRotation &rotation) {
    for (int i = 0; i < 3; i++)
        at.translation[i] = translation[i];
    rotation.getValue(at.rotation[0], at.rotation[1], at.rotation[2], at.rotation[3]);
}

// The camera from its view volume: the eye, the axes, the field of view and
// the clipping planes; the lights in the same world coordinates.
GltfWriter::ViewNodes::ViewNodes(const CameraAndLights &scene, const SbBox3f &bounds) {
    const SbViewVolume &view = scene.getView();
    // glTF cameras look down their local -Z, so local +Z becomes back, the reverse of the
    // projection direction; up starts as the near face's left edge.
    SbVec3f back = -view.getProjectionDirection(), up = view.ulf - view.llf;
    back.normalize();
    SbVec3f right = up.cross(back);
    right.normalize();
    up = back.cross(right);
    // The rows are the images of the local axes, so the rotation takes x, y and z onto right, up
    // and back.
    SbMatrix axes(right[0], right[1], right[2], 0, up[0], up[1], up[2], 0, back[0], back[1],
                  back[2], 0, 0, 0, 0, 1);
    SbRotation orientation(axes);
    float width = view.getWidth(), height = view.getHeight(), depth = view.getDepth();
    perspective = view.getProjectionType() == SbViewVolume::PERSPECTIVE;
    aspect = height > 0 ? width / height : 1;
    // These are the half extents of the near face: width 4 and height 2 give xmag 2, ymag 1 and
    // aspect 2, and a zero height gives aspect 1 instead of a division by zero.
    xmag = width / 2;
    ymag = height / 2;
    SbVec3f position;
    if (perspective) {
        // glTF needs a near plane in front of the eye
        znear = std::max(view.getNearDist(), 1e-4f * depth);
        // The full vertical angle comes from half the near face's height over its distance: height
        // 2 at distance 1 gives 2·atan(1) = π/2. The 1e-6 floor avoids dividing by zero.
        yfov = 2 * std::atan2(height / 2, std::max(view.getNearDist(), 1e-6f));
        position = view.getProjectionPoint();
    } else {
        // The eye goes back to the near plane where it lies behind it
        znear = std::max(view.getNearDist(), 0.0f);
        SbVec3f nearCentre = view.llf + (view.lrf - view.llf) / 2 + (view.ulf - view.llf) / 2;
        position = nearCentre + back * znear;
    }
    // zfar is kept just beyond znear, so a zero depth with znear 0 still gives a zfar of 1e-6.
    zfar = std::max(view.getNearDist() + depth, znear * 1.001f + 1e-6f);
    place(camera, position, orientation);
    SbVec3f centre = bounds.isEmpty() ? SbVec3f(0, 0, 0) : bounds.getCenter();
    for (const SceneLight &l : scene.getLights()) {
        Light light;
        light.type = l.kind == SceneLight::Directional ? "directional"
                     : l.kind == SceneLight::Point     ? "point"
                                                       : "spot";
        for (int i = 0; i < 3; i++)
            light.colour[i] = linearFromSrgb(l.colour[i]);
        float distance = (l.location - centre).length();
        // Directional lights, lights at the bounds' centre and non-finite distances all use
        // distance 1.
        if (l.kind == SceneLight::Directional || !(distance > 1e-6f) || !std::isfinite(distance))
            distance = 1;
        // The intensity is scaled by π and by the squared distance to the bounds' centre:
        // intensity 1 at distance 2 gives 4π, about 12.57. A directional light gets π times its
        // intensity, and a negative intensity becomes 0.
        light.intensity = float(M_PI) * std::max(l.intensity, 0.0f) * distance * distance;
        light.outer = std::max(l.cutOffAngle, 1e-3f);
        // The outer cone is at least 1e-3. The inner cone is 0 when the light has a positive
        // drop-off rate, and otherwise 0.9 of the outer, so a 0.5 cut-off gives 0.45.
        light.inner = l.dropOffRate > 0 ? 0 : 0.9f * light.outer;
        light.headlight = l.headlight;
        // Turns -Z, the direction glTF lights shine along, onto the light's direction.
        SbRotation aim(SbVec3f(0, 0, -1), l.direction);
        if (l.headlight) // the camera's child: placed relative to it
            place(light.at, SbVec3f(0, 0, 0), aim * orientation.inverse());
        else
            place(light.at, l.kind == SceneLight::Directional ? SbVec3f(0, 0, 0) : l.location, aim);
        lights.push_back(light);
    }
}

static void placedJson(GltfWriter::Json &j, const GltfWriter::ViewNodes::Placed &at) {
    j << "\"translation\":";
    j.list(at.translation, 3) << ",\"rotation\":";
    j.list(at.rotation, 4);
}

// The camera's node, then one node per light (a headlight the camera's child)
void GltfWriter::ViewNodes::nodesJson(Json &j, int cameraNode) const {
    // A comma precedes the camera node unless it is node 0; the node names camera 0, the one
    // camera definitionsJson writes.
    j << (cameraNode > 0 ? "," : "") << "{\"name\":\"camera\",\"camera\":0,";
    placedJson(j, camera);
    int child = 0;
    // Light i becomes node cameraNode + 1 + i, since the light nodes follow the camera in order:
    // with cameraNode 1 and a headlight as light 0, the camera gets "children":[2].
    for (size_t i = 0; i < lights.size(); i++)
        if (lights[i].headlight)
            j << (child++ > 0 ? "," : ",\"children\":[") << cameraNode + 1 + int(i);
    j << (child > 0 ? "]}" : "}");
    for (size_t i = 0; i < lights.size(); i++) {
        j << ",{\"name\":\"" << (lights[i].headlight ? "headlight" : "light") << "\",";
        placedJson(j, lights[i].at);
        j << ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":" << int(i) << "}}}";
    }
}

// The camera, and the lights of the extension
void GltfWriter::ViewNodes::definitionsJson(Json &j) const {
    j << ",\"cameras\":[{\"type\":";
    if (perspective)
        j << "\"perspective\",\"perspective\":{\"yfov\":" << yfov << ",\"aspectRatio\":" << aspect;
    else
        j << "\"orthographic\",\"orthographic\":{\"xmag\":" << xmag << ",\"ymag\":" << ymag;
    j << ",\"znear\":" << znear << ",\"zfar\":" << zfar << "}}]";
    if (lights.empty())
        return;
    j << ",\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[";
    for (size_t i = 0; i < lights.size(); i++) {
        const Light &l = lights[i];
        j << (i > 0 ? "," : "") << "{\"type\":\"" << l.type << "\",\"color\":";
        j.list(l.colour, 3) << ",\"intensity\":" << l.intensity;
        if (strcmp(l.type, "spot") == 0)
            j << ",\"spot\":{\"innerConeAngle\":" << l.inner << ",\"outerConeAngle\":" << l.outer
              << "}";
        j << "}";
    }
    j << "]}}";
}
