#ifndef TESSVANE_GLTF_PARTS_H
#define TESSVANE_GLTF_PARTS_H

// The parts of GltfWriter's JSON that its two files share: the text as it
// is appended, and the camera and lights as nodes (GltfViewNodes.cpp).

#include "export/CameraAndLights.h"
#include "export/GltfWriter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Appends JSON text
struct GltfWriter::Json {
    std::string text;
    Json &operator<<(const char *s) {
        text += s;
        return *this;
    }
    Json &operator<<(const std::string &s) {
        text += s;
        return *this;
    }
    Json &operator<<(uint64_t n) {
        text += std::to_string(n);
        return *this;
    }
    Json &operator<<(int n) {
        text += std::to_string(n);
        return *this;
    }
    Json &operator<<(float f) {
        char number[32];
        snprintf(number, sizeof number, "%.9g", std::isfinite(f) ? f : 0.0f);
        text += number;
        return *this;
    }
    Json &list(const float *values, int n) {
        text += '[';
        for (int i = 0; i < n; i++)
            *this << (i > 0 ? "," : "") << values[i];
        text += ']';
        return *this;
    }
};

// The camera and the lights as glTF nodes: where they stand, and what they are
struct GltfWriter::ViewNodes {
    struct Placed {
        float translation[3], rotation[4]; // rotation x y z w
    };
    struct Light {
        const char *type;
        float colour[3], intensity, inner, outer;
        Placed at;
        bool headlight;
    };
    Placed camera;
    bool perspective;
    float yfov, aspect, xmag, ymag, znear, zfar;
    std::vector<Light> lights;

    ViewNodes(const CameraAndLights &scene, const SbBox3f &bounds);
    // The camera's node, numbered `cameraNode`, then one node per light
    void nodesJson(Json &j, int cameraNode) const;
    // The camera, and the lights of the KHR_lights_punctual extension
    void definitionsJson(Json &j) const;
};

#endif
