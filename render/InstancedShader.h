#ifndef TESSVANE_INSTANCED_SHADER_H
#define TESSVANE_INSTANCED_SHADER_H

// The vertex shader InstancedShapes draws its batches with: it places each
// vertex by the instance's placement and one matrix for the whole frame,
// and lights it as the fixed pipeline does (Mesa's arithmetic, in its
// order, where it can be followed), from the GL state the toolkit set: the
// lights GL_LIGHT0 on, the light model and the material.

#include <GL/gl.h>
#include <cstdint>
#include <string>
#include <vector>

// What a shader is made for.
struct ShaderKey {
    enum LightKind : uint8_t { Directional, Positional, Spot };
    std::vector<LightKind> lights; // GL_LIGHT0 on, in order
    bool twoSided = false;         // the back faces lit with the reversed normal
    bool coloured = false;         // the diffuse colour from the vertex
    bool specular = true; // the material has a specular colour (else its term adds nothing)
    bool operator<(const ShaderKey &other) const;
};

// The kinds of the lights on in the current GL context (GL_LIGHT0 to
// GL_LIGHT0 + count - 1)
std::vector<ShaderKey::LightKind> lightKinds(int count);

// The source of the vertex shader for `key`
std::string instancedShaderSource(const ShaderKey &key);

// The program for `key` in the current GL context (`context`, the render
// action's cache context), compiled at first use; 0, after a report, when
// it cannot be compiled
GLuint instancedProgram(uint32_t context, const ShaderKey &key);

// The attribute locations every program binds: the placement's four columns
enum { placementAttribute = 1 };

#endif
