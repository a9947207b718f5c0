#ifndef TESSVANE_BATCH_PROGRAM_H
#define TESSVANE_BATCH_PROGRAM_H

// The programs of BatchedShapes (render/BatchedShapes.h) and how a graph is
// turned into one: shared by the node, by batchStaticShapes and by
// batchRecordedShapes (render/RecordedShapes.cpp). Not for other users.

// Before any header that brings in GL's: the buffer functions are declared
// only with this
#define GL_GLEXT_PROTOTYPES
#include "render/BatchedShapes.h"

#include "runtime/Recursion.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/bundles/SoMaterialBundle.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoComplexityTypeElement.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoMaterialBindingElement.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoBaseColor.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoLabel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoRotation.h>
#include <Inventor/nodes/SoRotationXYZ.h>
#include <Inventor/nodes/SoScale.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTranslation.h>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace batches {

// The operations of a program, each followed by its operands.
enum Operation : uint32_t {
    PushMatrix, // -
    PopMatrix,  // -
    Translate,  // index of x, y, z in the numbers
    Scale,      // index of x, y, z
    Rotate,     // index of degrees, axis x, y, z
    MultMatrix, // index of 16 values
    Draw,       // first vertex, material index
};

// A cube as the toolkit draws it: six quads, each after its normal, with
// the corners in this order (signs of the half width, height and depth).
inline const float cubeNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0},
                                        {1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
inline const float cubeCorners[6][4][3] = {
    {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
    {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
    {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
    {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
};
inline const int verticesPerCube = 24;
inline const int floatsPerVertex = 6; // point, normal

// The size of a cube field the way the cube reads it: its default when
// ignored.
inline float cubeSide(const SoSFFloat &field) {
    return field.isIgnored() ? 2.0f : field.getValue();
}

inline bool isOpaque(SoMaterial *material) {
    const SoMFFloat &transparency = material->transparency;
    if (transparency.isIgnored())
        return true;
    for (int i = 0; i < transparency.getNum(); i++)
        if (transparency[i] != 0.0f)
            return false;
    return true;
}

// A separator that draws its children directly: one that caches them draws
// from a display list, whose pixels differ a little from direct drawing,
// and one that culls asks for the model matrix, which the program keeps on
// the GL side only.
inline bool isPlain(SoNode *node) {
    SoSeparator *separator = static_cast<SoSeparator *>(node);
    return separator->renderCaching.getValue() == SoSeparator::OFF &&
           separator->renderCulling.getValue() == SoSeparator::OFF;
}

// The vertices of every cube size any batch draws, kept once for the
// process and given to each GL context in one buffer: batches come and go
// with the scenes (a viewer reloading its scene makes new ones), and a
// buffer of their own could not be deleted when they go, since their
// context need not be current then.
class CubeShapes {
public:
    // The first of the 24 vertices of a cube of these half sides
    uint32_t firstVertex(float halfWidth, float halfHeight, float halfDepth) {
        std::vector<float> half = {halfWidth, halfHeight, halfDepth};
        auto known = firsts.find(half);
        if (known != firsts.end())
            return known->second;
        uint32_t first = (uint32_t)(vertices.size() / floatsPerVertex);
        for (int face = 0; face < 6; face++)
            for (int corner = 0; corner < 4; corner++) {
                for (int i = 0; i < 3; i++)
                    vertices.push_back(cubeCorners[face][corner][i] < 0 ? -half[i] : half[i]);
                vertices.insert(vertices.end(), cubeNormals[face], cubeNormals[face] + 3);
            }
        firsts[half] = first;
        return first;
    }

    // Binds the buffer of the current GL context (`context`, the render
    // action's cache context), made or filled up first where needed.
    void bind(uint32_t context) {
        Buffer &buffer = buffers[context];
        // A context made after another one ended may have the same number.
        if (buffer.name == 0 || !glIsBuffer(buffer.name)) {
            glGenBuffers(1, &buffer.name);
            buffer.floats = 0;
        }
        glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
        if (buffer.floats != vertices.size()) {
            glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(float), vertices.data(),
                         GL_STATIC_DRAW);
            buffer.floats = vertices.size();
        }
    }

private:
    std::map<std::vector<float>, uint32_t> firsts; // per half sides
    std::vector<float> vertices;                   // per vertex a point and a normal
    struct Buffer {
        GLuint name = 0;
        size_t floats = 0; // vertices it holds
    };
    std::map<uint32_t, Buffer> buffers; // per GL context
};

inline CubeShapes &cubeShapes() {
    static CubeShapes shapes;
    return shapes;
}

// The type of each node a program can stand for.
struct BatchTypes {
    SoType separator = SoSeparator::getClassTypeId();
    SoType group = SoGroup::getClassTypeId();
    SoType translation = SoTranslation::getClassTypeId();
    SoType scale = SoScale::getClassTypeId();
    SoType rotation = SoRotation::getClassTypeId();
    SoType rotationXYZ = SoRotationXYZ::getClassTypeId();
    SoType matrix = SoMatrixTransform::getClassTypeId();
    SoType material = SoMaterial::getClassTypeId();
    SoType baseColor = SoBaseColor::getClassTypeId();
    SoType cube = SoCube::getClassTypeId();
    SoType info = SoInfo::getClassTypeId();
    SoType label = SoLabel::getClassTypeId();
    // The recursion's own nodes, met when a program is recorded from a
    // traversal of the recursion: its separators are groups to the state,
    // its switches and calculators make no GL call, its bound transforms
    // are the toolkit's with the value of the moment, its bound colour a
    // base colour of the colour of the moment.
    SoType recursionSeparator = RecursionSeparator::getClassTypeId();
    SoType recursionSwitch = RecursionSwitch::getClassTypeId();
    SoType plainSwitch = SoSwitch::getClassTypeId();
    SoType calculator = RecursionCalculator::getClassTypeId();
    SoType random = RecursionRandom::getClassTypeId();
    SoType recursionTranslation = RecursionTranslation::getClassTypeId();
    SoType recursionScale = RecursionScale::getClassTypeId();
    SoType recursionRotationXYZ = RecursionRotationXYZ::getClassTypeId();
    SoType recursionBaseColor = RecursionBaseColor::getClassTypeId();

    // Whether a node of `type` only passes the traversal on, or makes no
    // GL call, when a traversal is recorded
    bool isPassedOver(SoType type) const {
        return type == group || type == recursionSeparator || type == recursionSwitch ||
               type == plainSwitch || type == calculator || type == random || type == info ||
               type == label;
    }

    // Whether a node of `type` is batched without its children, if any
    bool isLeaf(SoType type) const {
        return type == translation || type == scale || type == rotation || type == rotationXYZ ||
               type == matrix || type == material || type == baseColor || type == cube ||
               type == info || type == label;
    }
};

// Turns a graph into a program (see BatchedShapes.h).
struct BatchBuilder {
    BatchedShapes *batch;
    long maxShapes;
    BatchTypes types;
    struct Level {
        bool pushed;      // the level has pushed the matrix
        size_t materials; // materials in effect when it opened
    };
    std::vector<Level> levels;
    std::vector<SoNode *> materials; // the material nodes in effect, outermost first
    int materialIndex = -1;          // their index in the batch, -1 when not yet known
    std::map<std::vector<SoNode *>, int> materialIndices;
    std::map<std::vector<float>, SoNode *> madeColours; // base colours made for bound ones

    // A base colour of the bound colour's colour of the moment, one per colour
    SoNode *colourOfTheMoment(RecursionBaseColor *bound) {
        SbColor colour = bound->applyVariable();
        SoNode *&made = madeColours[{colour[0], colour[1], colour[2]}];
        if (made == NULL) {
            SoBaseColor *plain = new SoBaseColor;
            plain->rgb = colour;
            plain->ref(); // until finish
            made = plain;
        }
        return made;
    }

    void emit(Operation operation, const float *values, int count) {
        batch->program.push_back(operation);
        batch->program.push_back((uint32_t)batch->numbers.size());
        batch->numbers.insert(batch->numbers.end(), values, values + count);
    }

    // The toolkit pushes the GL matrix when a state level first changes it.
    void changeMatrix() {
        if (!levels.back().pushed) {
            batch->program.push_back(PushMatrix);
            levels.back().pushed = true;
        }
    }

    uint32_t cubeVertices(SoCube *cube) {
        // The toolkit halves the sides in double precision.
        return cubeShapes().firstVertex((float)(cubeSide(cube->width) / 2.0),
                                        (float)(cubeSide(cube->height) / 2.0),
                                        (float)(cubeSide(cube->depth) / 2.0));
    }

    bool draw(SoCube *cube) {
        if (++batch->numShapes > maxShapes)
            return false;
        if (materialIndex < 0) {
            auto known = materialIndices.find(materials);
            if (known == materialIndices.end()) {
                known = materialIndices.insert({materials, (int)batch->materials.size()}).first;
                batch->materials.push_back(materials);
            }
            materialIndex = known->second;
        }
        batch->program.push_back(Draw);
        batch->program.push_back(cubeVertices(cube));
        batch->program.push_back((uint32_t)materialIndex);
        return true;
    }

    bool addChildren(SoNode *node) {
        SoChildList *children = node->getChildren();
        for (int i = 0; i < children->getLength(); i++)
            if (!add((*children)[i]))
                return false;
        return true;
    }

    // Adds what `node` and the nodes below it draw; false when the program
    // cannot stand for it.
    bool add(SoNode *node) {
        SoType type = node->getTypeId();
        // Below a switch or a recursion the children drawn are the
        // traversal's to choose: only a recorded traversal follows them.
        if (type != types.separator && type != types.group)
            return node->getChildren() == NULL && enter(node);
        if (!enter(node) || !addChildren(node))
            return false;
        leave(node);
        return true;
    }

    // Adds what `node` itself does where the traversal enters it (a
    // separator opens a level); false when the program cannot stand for it.
    bool enter(SoNode *node) {
        SoType type = node->getTypeId();
        if (type == types.separator) {
            if (!isPlain(node))
                return false;
            levels.push_back({false, materials.size()});
        } else if (type == types.translation || type == types.recursionTranslation) {
            SoSFVec3f &field = static_cast<SoTranslation *>(node)->translation;
            if (!field.isIgnored()) {
                changeMatrix();
                emit(Translate, field.getValue().getValue(), 3);
            }
        } else if (type == types.scale || type == types.recursionScale) {
            SoSFVec3f &field = static_cast<SoScale *>(node)->scaleFactor;
            if (!field.isIgnored()) {
                changeMatrix();
                emit(Scale, field.getValue().getValue(), 3);
            }
        } else if (type == types.rotation || type == types.rotationXYZ ||
                   type == types.recursionRotationXYZ) {
            SbRotation rotation;
            if (type == types.rotation) {
                SoSFRotation &field = static_cast<SoRotation *>(node)->rotation;
                if (field.isIgnored())
                    return true;
                rotation = field.getValue();
            } else {
                SoRotationXYZ *xyz = static_cast<SoRotationXYZ *>(node);
                if (xyz->angle.isIgnored())
                    return true;
                rotation = xyz->getRotation();
            }
            // The toolkit rotates the GL matrix by the rotation's axis and
            // angle, the angle turned into degrees in double precision.
            SbVec3f axis;
            float angle;
            rotation.getValue(axis, angle);
            float values[4] = {(float)(angle * (180.0 / M_PI)), axis[0], axis[1], axis[2]};
            changeMatrix();
            emit(Rotate, values, 4);
        } else if (type == types.matrix) {
            SoSFMatrix &field = static_cast<SoMatrixTransform *>(node)->matrix;
            if (!field.isIgnored()) {
                changeMatrix();
                emit(MultMatrix, field.getValue()[0], 16);
            }
        } else if (type == types.material || type == types.baseColor) {
            if (type == types.material && !isOpaque(static_cast<SoMaterial *>(node)))
                return false;
            materials.push_back(node);
            materialIndex = -1;
        } else if (type == types.recursionBaseColor) {
            materials.push_back(colourOfTheMoment(static_cast<RecursionBaseColor *>(node)));
            materialIndex = -1;
        } else if (type == types.cube) {
            return draw(static_cast<SoCube *>(node));
        } else if (!types.isPassedOver(type)) {
            return false;
        }
        return true;
    }

    // Closes the level a separator opened
    void leave(SoNode *node) {
        if (node->getTypeId() != types.separator)
            return;
        if (levels.back().pushed)
            batch->program.push_back(PopMatrix);
        if (materials.size() != levels.back().materials) {
            materials.resize(levels.back().materials);
            materialIndex = -1;
        }
        levels.pop_back();
    }

    // The recursion variables' values where the traversal leaves the batch
    void setVariablesAfter(std::vector<float> values) { batch->variablesAfter = std::move(values); }

    // Ends the program; false when it cannot be used
    bool finish(bool made) {
        if (made && levels.back().pushed)
            batch->program.push_back(PopMatrix);
        for (const std::vector<SoNode *> &nodes : batch->materials)
            for (SoNode *node : nodes)
                node->ref();
        for (auto &made : madeColours) // those no draw uses go
            made.second->unref();
        madeColours.clear();
        batch->program.shrink_to_fit();
        batch->numbers.shrink_to_fit();
        return made;
    }
};

} // namespace batches

#endif
