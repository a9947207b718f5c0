#include "BatchedShapes.h"

#include "Diagnostics.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/bundles/SoMaterialBundle.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoComplexityTypeElement.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoMaterialBindingElement.h>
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
#include <Inventor/nodes/SoTranslation.h>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

SO_NODE_SOURCE(BatchedShapes);

namespace {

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
const float cubeNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0},
                                 {1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
const float cubeCorners[6][4][3] = {
    {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
    {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
    {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
    {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
};
const int verticesPerCube = 24;
const int floatsPerVertex = 6; // point, normal

// The size of a cube field the way the cube reads it: its default when
// ignored.
float cubeSide(const SoSFFloat &field) {
    return field.isIgnored() ? 2.0f : field.getValue();
}

bool isOpaque(SoMaterial *material) {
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
bool isPlain(SoNode *node) {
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

CubeShapes &cubeShapes() {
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

    // Whether a node of `type` is batched without its children, if any
    bool isLeaf(SoType type) const {
        return type == translation || type == scale || type == rotation || type == rotationXYZ ||
               type == matrix || type == material || type == baseColor || type == cube ||
               type == info || type == label;
    }
};

} // namespace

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

    // Adds what `node` draws; false when the program cannot stand for it.
    bool add(SoNode *node) {
        SoType type = node->getTypeId();
        if (type == types.separator) {
            if (!isPlain(node))
                return false;
            levels.push_back({false, materials.size()});
            if (!addChildren(node))
                return false;
            if (levels.back().pushed)
                batch->program.push_back(PopMatrix);
            if (materials.size() != levels.back().materials) {
                materials.resize(levels.back().materials);
                materialIndex = -1;
            }
            levels.pop_back();
            return true;
        }
        if (type == types.group)
            return addChildren(node);
        if (type == types.translation) {
            SoSFVec3f &field = static_cast<SoTranslation *>(node)->translation;
            if (!field.isIgnored()) {
                changeMatrix();
                emit(Translate, field.getValue().getValue(), 3);
            }
        } else if (type == types.scale) {
            SoSFVec3f &field = static_cast<SoScale *>(node)->scaleFactor;
            if (!field.isIgnored()) {
                changeMatrix();
                emit(Scale, field.getValue().getValue(), 3);
            }
        } else if (type == types.rotation || type == types.rotationXYZ) {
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
        } else if (type == types.cube) {
            return draw(static_cast<SoCube *>(node));
        } else if (type != types.info && type != types.label) {
            return false;
        }
        return true;
    }
};

void BatchedShapes::initClass() {
    SO_NODE_INIT_CLASS(BatchedShapes, SoSeparator, "Separator");
}

BatchedShapes::BatchedShapes() : numShapes(0) {
    SO_NODE_CONSTRUCTOR(BatchedShapes);
    // The program draws everything below at every render: nothing to cache
    // or cull.
    renderCaching = OFF;
    renderCulling = OFF;
}

BatchedShapes::~BatchedShapes() {
    for (const std::vector<SoNode *> &nodes : materials)
        for (SoNode *node : nodes)
            node->unref();
}

BatchedShapes *BatchedShapes::makeBatch(SoSeparator *separator, long maxShapes) {
    if (getClassTypeId() == SoType::badType())
        initClass();
    BatchedShapes *batch = new BatchedShapes;
    batch->ref();
    BatchBuilder builder;
    builder.batch = batch;
    builder.maxShapes = maxShapes;
    builder.levels.push_back({false, 0});
    bool made = builder.addChildren(separator);
    if (made && builder.levels.back().pushed)
        batch->program.push_back(PopMatrix);
    for (const std::vector<SoNode *> &nodes : batch->materials)
        for (SoNode *node : nodes)
            node->ref();
    if (!made) {
        batch->unref();
        return NULL;
    }
    for (int i = 0; i < separator->getNumChildren(); i++)
        batch->addChild(separator->getChild(i));
    batch->program.shrink_to_fit();
    batch->numbers.shrink_to_fit();
    batch->unrefNoDelete();
    return batch;
}

size_t BatchedShapes::getProgramBytes() const {
    return program.capacity() * sizeof(uint32_t) + numbers.capacity() * sizeof(float);
}

// The cube reads these; other values change how it is drawn (subdivided
// faces, texture coordinates, a material per face) or whether it is drawn
// now (transparent shapes may wait for a later pass).
SbBool BatchedShapes::canDrawBatched(SoGLRenderAction *action) const {
    SoState *state = action->getState();
    if (SoGLTextureEnabledElement::get(state) ||
        SoComplexityTypeElement::get(state) != SoComplexityTypeElement::OBJECT_SPACE ||
        SoComplexityElement::get(state) > 0.5f ||
        SoDrawStyleElement::get(state) == SoDrawStyleElement::INVISIBLE)
        return FALSE;
    SoMaterialBindingElement::Binding binding = SoMaterialBindingElement::get(state);
    if (binding != SoMaterialBindingElement::OVERALL &&
        binding != SoMaterialBindingElement::DEFAULT)
        return FALSE;
    return SoLazyElement::getTransparency(state, 0) == 0.0f && !action->isRenderingDelayedPaths();
}

void BatchedShapes::GLRenderBelowPath(SoGLRenderAction *action) {
    if (numShapes == 0 || !canDrawBatched(action)) {
        SoSeparator::GLRenderBelowPath(action);
        return;
    }
    drawProgram(action);
}

void BatchedShapes::drawProgram(SoGLRenderAction *action) {
    SoState *state = action->getState();
    state->push();
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    cubeShapes().bind(action->getCacheContext());
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, floatsPerVertex * sizeof(float), (void *)0);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, floatsPerVertex * sizeof(float), (void *)(3 * sizeof(float)));

    const uint32_t *code = program.data();
    const uint32_t *end = code + program.size();
    const float *values = numbers.data();
    uint32_t material = UINT32_MAX;
    bool aborted = false;
    while (code < end) {
        switch (*code++) {
        case PushMatrix:
            glPushMatrix();
            break;
        case PopMatrix:
            glPopMatrix();
            break;
        case Translate: {
            const float *v = values + *code++;
            glTranslatef(v[0], v[1], v[2]);
            break;
        }
        case Scale: {
            const float *v = values + *code++;
            glScalef(v[0], v[1], v[2]);
            break;
        }
        case Rotate: {
            const float *v = values + *code++;
            glRotatef(v[0], v[1], v[2], v[3]);
            break;
        }
        case MultMatrix:
            glMultMatrixf(values + *code++);
            break;
        case Draw: {
            GLint first = (GLint)*code++;
            uint32_t next = *code++;
            if (aborted)
                break;
            if (next != material) {
                // The materials in effect at this shape, set on the state
                // the node was entered with and sent as a shape sends them.
                if (material != UINT32_MAX) {
                    state->pop();
                    state->push();
                }
                for (SoNode *node : materials[next])
                    node->GLRender(action);
                SoMaterialBundle bundle(action);
                bundle.sendFirst();
                material = next;
            }
            glDrawArrays(GL_QUADS, first, verticesPerCube);
            // Each shape counts as a node for the action's abort callback,
            // which may finish the drawing every so many (BinnedRender.h).
            // The matrix calls go on after an abort, so that the pushes
            // and pops stay balanced.
            if (action->abortNow())
                aborted = true;
            break;
        }
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
    // The current normal a cube drawn in immediate mode leaves behind
    glNormal3fv(cubeNormals[5]);
    state->pop();
}

namespace {

// How many shapes a batch of the node would draw, -1 when the node or one
// below it cannot be batched; worked out once per group (a leaf is cheaper
// to look at again than to keep).
struct ShapeCounter {
    BatchTypes types;
    std::unordered_map<SoNode *, long> counts; // per group

    long count(SoNode *node) {
        SoType type = node->getTypeId();
        if (type != types.group && type != types.separator) {
            if (type == types.cube)
                return 1;
            if (type == types.material)
                return isOpaque(static_cast<SoMaterial *>(node)) ? 0 : -1;
            return types.isLeaf(type) ? 0 : -1;
        }
        auto known = counts.find(node);
        if (known != counts.end())
            return known->second;
        long shapes = -1;
        if (type == types.group || isPlain(node)) {
            shapes = 0;
            SoChildList *children = node->getChildren();
            for (int i = 0; shapes >= 0 && i < children->getLength(); i++) {
                long below = count((*children)[i]);
                shapes = below < 0 ? -1 : shapes + below;
            }
        }
        counts[node] = shapes;
        return shapes;
    }
};

} // namespace

long batchStaticShapes(SoSeparator *graph, const std::vector<SoNode *> &keep, long maxShapes) {
    std::unordered_set<SoNode *> kept(keep.begin(), keep.end());
    ShapeCounter counter;
    long batched = 0;
    // Top down: a separator below which everything can be batched is
    // batched, else its children are tried.
    std::vector<std::pair<SoGroup *, int>> stack; // group, child index
    stack.push_back({graph, 0});
    while (!stack.empty()) {
        SoGroup *group = stack.back().first;
        int index = stack.back().second++;
        if (index >= group->getNumChildren()) {
            stack.pop_back();
            continue;
        }
        SoNode *child = group->getChild(index);
        SoType type = child->getTypeId();
        if (kept.count(child) > 0 ||
            (type != SoSeparator::getClassTypeId() && type != SoGroup::getClassTypeId()))
            continue;
        long shapes = counter.count(child);
        if (type == SoSeparator::getClassTypeId() && shapes > 0) {
            if (batched + shapes > maxShapes) {
                Diagnostics::note("more than %ld shapes to draw: the rest are drawn one by one",
                                  maxShapes);
                break;
            }
            BatchedShapes *batch =
                BatchedShapes::makeBatch(static_cast<SoSeparator *>(child), maxShapes - batched);
            if (batch != NULL) {
                batched += batch->getNumShapes();
                group->replaceChild(index, batch);
                continue;
            }
        }
        if (shapes != 0)
            stack.push_back({static_cast<SoGroup *>(child), 0});
    }
    return batched;
}
