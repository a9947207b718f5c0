#ifndef TESSVANE_WORLD_TRANSFORM_H
#define TESSVANE_WORLD_TRANSFORM_H

#include <Inventor/SbLinear.h>
#include <cmath>

// Takes a shape's vertices into world coordinates: positions by the model
// matrix, normals by its inverse transpose (and made unit length again).
// A matrix that mirrors turns the faces' front to the back, so writers that
// bake the transformation give their triangles' corners in the other order.
struct WorldTransform {
    SbMatrix model;
    bool mirrors;

    explicit WorldTransform(const SbMatrix &m) : model(m) { mirrors = m.det3() < 0; }

    void position(const float in[3], float out[3]) const {
        SbVec3f p;
        model.multVecMatrix(SbVec3f(in[0], in[1], in[2]), p);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }

    void normal(const float in[3], float out[3]) const {
        if (!haveNormals) { // only writers of normals need the inverse
            normals = model.inverse().transpose();
            haveNormals = true;
        }
        SbVec3f n;
        normals.multDirMatrix(SbVec3f(in[0], in[1], in[2]), n);
        float length = n.length();
        if (length > 0 && std::isfinite(length))
            n /= length;
        else
            n.setValue(0, 0, 1); // a matrix that flattens the shape
        out[0] = n[0];
        out[1] = n[1];
        out[2] = n[2];
    }

private:
    mutable SbMatrix normals; // the inverse transpose of `model`, once asked for
    mutable bool haveNormals = false;
};

// The quarter turn about X that takes the scene's +Y to +Z (and +Z to -Y),
// keeping handedness: for files read by programs that take Z as up. In the
// toolkit's convention, applied after the model matrix: model * yUpToZUp().
inline SbMatrix yUpToZUp() {
    return SbMatrix(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
}

#endif
