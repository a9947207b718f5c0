#define GL_GLEXT_PROTOTYPES // buffer and instancing functions: the dispatch library exports them
#include "render/InstancedShapes.h"

#include "render/InstancedBatches.h"
#include "render/InstancedShader.h"
#include "runtime/Recursion.h"

#include <GL/glext.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoComplexityTypeElement.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoGLLightIdElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoLightAttenuationElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

SO_NODE_SOURCE(InstancedShapes);

namespace {

// The GL buffers of one recording in one context: the vertex arrays one
// after the other, their triangles' indices (already counting from the
// first vertex of all) and the placements.
struct GLBatches {
    GLuint names[3] = {0, 0, 0};    // vertices, indices, placements
    uint32_t generation = 0;        // of the recording they hold
    std::vector<size_t> firstIndex; // per array
};

// Buffers of batches that are gone, to be deleted in their context: it
// need not be current when a batch goes.
std::map<uint32_t, std::vector<GLuint>> &buffersToDelete() {
    static std::map<uint32_t, std::vector<GLuint>> buffers;
    return buffers;
}

// Per node and context, the buffers in use
std::map<std::pair<const void *, uint32_t>, GLBatches> &contextBatches() {
    static std::map<std::pair<const void *, uint32_t>, GLBatches> batches;
    return batches;
}

// The buffers of `batches` in the current context, filled where needed.
GLBatches &buffersOf(const void *node, uint32_t context, const InstancedBatches &batches) {
    std::vector<GLuint> &gone = buffersToDelete()[context];
    if (!gone.empty()) {
        glDeleteBuffers((GLsizei)gone.size(), gone.data());
        gone.clear();
    }
    GLBatches &buffers = contextBatches()[{node, context}];
    // A context made after another one ended may have the same number.
    if (buffers.generation == batches.generation && glIsBuffer(buffers.names[0]))
        return buffers;
    if (buffers.names[0] == 0 || !glIsBuffer(buffers.names[0]))
        glGenBuffers(3, buffers.names);
    std::vector<InstancedVertex> vertices;
    std::vector<uint32_t> indices;
    buffers.firstIndex.clear();
    for (const ShapeArray &array : batches.arrays) {
        buffers.firstIndex.push_back(indices.size());
        uint32_t first = (uint32_t)vertices.size();
        vertices.insert(vertices.end(), array.vertices.begin(), array.vertices.end());
        for (uint32_t index : array.indices)
            indices.push_back(first + index);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffers.names[0]);
    glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(InstancedVertex), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.names[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * sizeof(uint32_t), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.names[2]);
    glBufferData(GL_ARRAY_BUFFER, batches.placements.size() * sizeof(float),
                 batches.placements.data(), GL_STATIC_DRAW);
    buffers.generation = batches.generation;
    return buffers;
}

// Sends a material as the toolkit sends the first one (shininess scaled to
// GL's 0..128)
void sendMaterial(const VisitMaterial &material) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, material.specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, material.emission);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material.shininess * 128.0f);
}

// Culling and the front faces as the toolkit's shape hints set them
void sendFaces(uint8_t faces) {
    if (faces & CullBack)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    glFrontFace(faces & ClockwiseFront ? GL_CW : GL_CCW);
    if (faces & TwoSided)
        glEnable(GL_VERTEX_PROGRAM_TWO_SIDE);
    else
        glDisable(GL_VERTEX_PROGRAM_TWO_SIDE);
}

// The frame's matrices for the shader: from the node's coordinates to the
// eye (the model matrix where the node is entered, then the camera's), and
// its inverse transpose for normals, in GL's column order.
void sendFrameMatrices(GLuint program, const SbMatrix &toEye) {
    glUniformMatrix4fv(glGetUniformLocation(program, "toEye"), 1, GL_FALSE, toEye[0]);
    SbMatrix inverse = toEye.inverse();
    float normal[9];
    for (int column = 0; column < 3; column++)
        for (int row = 0; row < 3; row++)
            normal[column * 3 + row] = inverse[row][column];
    glUniformMatrix3fv(glGetUniformLocation(program, "normalToEye"), 1, GL_FALSE, normal);
}

} // namespace

void InstancedShapes::initClass() {
    SO_NODE_INIT_CLASS(InstancedShapes, SoGroup, "Group");
}

InstancedShapes::InstancedShapes() : instanced(false), drewBatches(false), instancedRenders(0) {
    if (getClassTypeId() == SoType::badType())
        initClass();
    SO_NODE_CONSTRUCTOR(InstancedShapes);
}

InstancedShapes::~InstancedShapes() {
    for (auto it = contextBatches().begin(); it != contextBatches().end();) {
        if (it->first.first == this) {
            std::vector<GLuint> &gone = buffersToDelete()[it->first.second];
            gone.insert(gone.end(), it->second.names, it->second.names + 3);
            it = contextBatches().erase(it);
        } else {
            ++it;
        }
    }
}

SoGroup *InstancedShapes::partParent() {
    if (getNumChildren() == 1 && getChild(0)->isOfType(SoSeparator::getClassTypeId()))
        return static_cast<SoGroup *>(getChild(0));
    return this;
}

InstancedShapes::Summary InstancedShapes::getSummary() const {
    Summary summary;
    if (batches == NULL)
        return summary;
    summary.instanced = batches->instanced;
    summary.exact = batches->exact;
    summary.arrays = (long)batches->arrays.size();
    summary.groups = (long)batches->groups.size();
    summary.parts = (long)batches->parts.size();
    for (const DrawnPart &part : batches->parts)
        summary.exactParts += !part.batched;
    for (const InstanceGroup &group : batches->groups)
        summary.types[batches->arrays[group.array].type] += (long)group.count;
    return summary;
}

std::string InstancedShapes::describe() const {
    Summary summary = getSummary();
    std::ostringstream text;
    text << summary.instanced << " shapes instanced (";
    const char *separator = "";
    for (const auto &type : summary.types) {
        text << separator << type.first << " " << type.second;
        separator = ", ";
    }
    text << ") in " << summary.arrays << " vertex arrays and " << summary.groups << " draws, "
         << summary.exact << " drawn exactly; " << summary.exactParts << " of " << summary.parts
         << " parts traversed";
    return text.str();
}

void InstancedShapes::GLRender(SoGLRenderAction *action) {
    drewBatches = false;
    SoState *state = action->getState();
    int numIndices;
    const int *indices;
    if (!instanced || batches == NULL ||
        action->getPathCode(numIndices, indices) != SoAction::NO_PATH ||
        action->isRenderingDelayedPaths() || SoGLTextureEnabledElement::get(state) ||
        !(batches->entry ==
          EntryState{SoDrawStyleElement::get(state), SoLazyElement::getLightModel(state),
                     SoComplexityTypeElement::get(state), SoComplexityElement::get(state)}) ||
        (int)batches->parts.size() != partParent()->getNumChildren()) {
        SoGroup::GLRender(action);
        return;
    }
    drewBatches = true;
    instancedRenders++;
    drawInstanced(action);
}

// The parts the batches do not hold, in their order, as the group (or its
// separator) would traverse them; a part the batches hold is passed over,
// leaving the recursion variables as it would.
void InstancedShapes::traverseExactParts(SoGLRenderAction *action) {
    SoGroup *parent = partParent();
    SoState *state = action->getState();
    SoAction::PathCode code = action->getCurPathCode();
    // The batches are drawn after the parts, in the state the node is
    // entered with: what a part of a group leaves to those after it (a light,
    // a transform) is taken back, as the node is the last thing drawn.
    state->push();
    if (parent != this)
        action->pushCurPath(0);
    for (int i = 0; i < parent->getNumChildren() && !action->hasTerminated(); i++) {
        const DrawnPart &part = batches->parts[i];
        if (part.batched)
            RecursionElement::setValues(part.variablesAfter);
        else
            parent->getChildren()->traverse(action, i, i);
    }
    if (parent != this)
        action->popCurPath(code);
    state->pop();
}

namespace {

// Binds the buffers of the batches for drawing: vertices and normals (and
// colours) per vertex, the placement's columns per instance.
void bindBatches(const GLBatches &buffers) {
    glBindBuffer(GL_ARRAY_BUFFER, buffers.names[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.names[1]);
    const GLsizei stride = sizeof(InstancedVertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, (void *)offsetof(InstancedVertex, position));
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, stride, (void *)offsetof(InstancedVertex, normal));
    glColorPointer(4, GL_FLOAT, stride, (void *)offsetof(InstancedVertex, colour));
    glBindBuffer(GL_ARRAY_BUFFER, buffers.names[2]);
    for (int column = 0; column < 4; column++) {
        glEnableVertexAttribArray(placementAttribute + column);
        glVertexAttribDivisor(placementAttribute + column, 1);
    }
}

// What bindBatches set that the client attribute stack does not restore
void unbindBatches() {
    glUseProgram(0);
    for (int column = 0; column < 4; column++) {
        glVertexAttribDivisor(placementAttribute + column, 0);
        glDisableVertexAttribArray(placementAttribute + column);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

} // namespace

// Places the lights of a set again where they were met, after those in
// effect where the node is entered (on a state level of their own); returns
// the kinds of all the lights on.
std::vector<ShaderKey::LightKind> InstancedShapes::sendLights(SoGLRenderAction *action,
                                                              uint32_t lightSet,
                                                              const SbMatrix &nodeToWorld) {
    SoState *state = action->getState();
    for (uint32_t index : batches->lightSets[lightSet]) {
        const PlacedLight &placed = batches->lights[index];
        SoModelMatrixElement::set(state, this, placed.placement * nodeToWorld);
        SoLightAttenuationElement::set(state, this, placed.attenuation);
        placed.light->GLRender(action);
    }
    return lightKinds(
        std::min(SoGLLightIdElement::get(state) + 1, SoGLLightIdElement::getMaxGLSources()));
}

// Draws the exact parts, then every group of visits with one instanced
// call, each with the lights, material and face state of its visits. The
// GL state the toolkit keeps track of is left as it was.
void InstancedShapes::drawInstanced(SoGLRenderAction *action) {
    SoState *state = action->getState();
    SbMatrix nodeToWorld = SoModelMatrixElement::get(state);
    SbMatrix toEye = nodeToWorld * SoViewingMatrixElement::get(state);
    traverseExactParts(action);
    if (batches->groups.empty())
        return;
    uint32_t context = action->getCacheContext();
    GLBatches &buffers = buffersOf(this, context, *batches);
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_POLYGON_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    bindBatches(buffers);
    uint32_t lightSet = UINT32_MAX;
    std::vector<ShaderKey::LightKind> kinds;
    GLuint current = 0;
    for (const InstanceGroup &group : batches->groups) {
        const ShapeArray &array = batches->arrays[group.array];
        if (array.indices.empty())
            continue;
        if (group.lightSet != lightSet) {
            if (lightSet != UINT32_MAX)
                state->pop();
            state->push();
            kinds = sendLights(action, group.lightSet, nodeToWorld);
            lightSet = group.lightSet;
        }
        const VisitMaterial &material = batches->materials[group.material];
        ShaderKey key;
        key.lights = kinds;
        key.twoSided = (group.faces & TwoSided) != 0;
        key.coloured = array.coloured;
        key.specular =
            material.specular[0] != 0 || material.specular[1] != 0 || material.specular[2] != 0;
        GLuint program = instancedProgram(context, key);
        if (program == 0)
            continue;
        if (program != current) {
            glUseProgram(program);
            sendFrameMatrices(program, toEye);
            current = program;
        }
        sendMaterial(material);
        sendFaces(group.faces);
        // Colours are fetched only for the shapes whose vertices carry them
        if (array.coloured)
            glEnableClientState(GL_COLOR_ARRAY);
        else
            glDisableClientState(GL_COLOR_ARRAY);
        for (int column = 0; column < 4; column++)
            glVertexAttribPointer(placementAttribute + column, 4, GL_FLOAT, GL_FALSE,
                                  16 * sizeof(float),
                                  (void *)((group.first * 16 + column * 4) * sizeof(float)));
        glDrawElementsInstanced(GL_TRIANGLES, (GLsizei)array.indices.size(), GL_UNSIGNED_INT,
                                (void *)(buffers.firstIndex[group.array] * sizeof(uint32_t)),
                                (GLsizei)group.count);
    }
    if (lightSet != UINT32_MAX)
        state->pop();
    unbindBatches();
    glPopClientAttrib();
    glPopAttrib();
}
