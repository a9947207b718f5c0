// Before any header that brings in GL's: the buffer functions are declared
// only with this
#define GL_GLEXT_PROTOTYPES
#include "render/BatchedShapes.h"

#include "diagnostics/Diagnostics.h"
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
    if (!builder.finish(builder.addChildren(separator))) {
        batch->unref();
        return NULL;
    }
    for (int i = 0; i < separator->getNumChildren(); i++)
        batch->addChild(separator->getChild(i));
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
    // The recursion the program stands for leaves its variables so
    RecursionElement::setValues(variablesAfter);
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

namespace {

// Records a program for each child of `body` from a callback traversal, as
// the render traversal meets the same nodes in the same order with the same
// values (see batchRecordedShapes). Where the traversal is is followed by
// counting the nodes entered and left, which every node is: the action's
// path would be made anew, as long as the recursion is deep, at each node.
struct Recorder {
    SoGroup *body;
    struct Child {
        BatchBuilder builder;
        bool failed = false; // a node the program cannot stand for was met
        long shapes = 0;     // shapes met, also after that
    };
    std::vector<Child> children;
    int depth = 0;       // nodes entered and not yet left
    int bodyDepth = -1;  // the depth of `body` while the traversal is in it
    int childIndex = -1; // the child of `body` the traversal is in or was last

    // The child of `body` the traversal is in, NULL outside them
    Child *current() {
        return bodyDepth >= 0 && depth > bodyDepth && childIndex >= 0 ? &children[childIndex]
                                                                      : NULL;
    }

    static SoCallbackAction::Response enter(void *data, SoCallbackAction *, const SoNode *node) {
        Recorder *recorder = static_cast<Recorder *>(data);
        recorder->depth++;
        if (node == recorder->body && recorder->bodyDepth < 0) {
            recorder->bodyDepth = recorder->depth;
            recorder->childIndex = -1;
            return SoCallbackAction::CONTINUE;
        }
        if (recorder->depth == recorder->bodyDepth + 1) // the body's children, in order
            recorder->childIndex++;
        Child *child = recorder->current();
        if (child == NULL)
            return SoCallbackAction::CONTINUE;
        SoNode *met = const_cast<SoNode *>(node);
        if (met->isOfType(SoShape::getClassTypeId()))
            child->shapes++;
        if (!child->failed && !child->builder.enter(met))
            child->failed = true;
        // A child that draws what no program stands for (or more shapes
        // than allowed) leaves nothing to batch: the rest of a big scene
        // need not be traversed
        return child->failed && child->shapes > 0 ? SoCallbackAction::ABORT
                                                  : SoCallbackAction::CONTINUE;
    }

    static SoCallbackAction::Response leave(void *data, SoCallbackAction *, const SoNode *node) {
        Recorder *recorder = static_cast<Recorder *>(data);
        Child *child = recorder->current();
        if (child != NULL && !child->failed) {
            child->builder.leave(const_cast<SoNode *>(node));
            if (recorder->depth == recorder->bodyDepth + 1)
                child->builder.setVariablesAfter(RecursionElement::getValues());
        }
        if (recorder->depth == recorder->bodyDepth)
            recorder->bodyDepth = -1;
        recorder->depth--;
        return SoCallbackAction::CONTINUE;
    }
};

} // namespace

long batchRecordedShapes(SoNode *graph, SoGroup *body, long maxShapes) {
    if (BatchedShapes::getClassTypeId() == SoType::badType())
        BatchedShapes::initClass();
    Recorder recorder;
    recorder.body = body;
    recorder.children.resize(body->getNumChildren());
    for (Recorder::Child &child : recorder.children) {
        child.builder.batch = new BatchedShapes;
        child.builder.batch->ref();
        child.builder.maxShapes = maxShapes; // and all children together, below
        child.builder.levels.push_back({false, 0});
    }
    std::vector<float> before = RecursionElement::getValues();
    SoCallbackAction action;
    action.addPreCallback(SoNode::getClassTypeId(), Recorder::enter, &recorder);
    action.addPostCallback(SoNode::getClassTypeId(), Recorder::leave, &recorder);
    action.apply(graph);
    // A traversal ended early leaves the variables where it stopped; a whole
    // one of a static scene leaves them as it found them
    if (action.hasTerminated())
        RecursionElement::setValues(before);
    // Usable when the traversal was whole and left the variables as it
    // found them (a static scene draws the same at every traversal), and
    // when no child draws shapes the program cannot stand for.
    bool usable =
        !action.hasTerminated() && RecursionElement::holdsValues(before) && !WorkBudget::wasCut();
    long shapes = 0;
    for (Recorder::Child &child : recorder.children) {
        // A child that changes the matrix or the material for the children
        // after it (a group, not a separator) cannot be held in a batch,
        // which is a separator.
        const BatchBuilder &builder = child.builder;
        if (builder.levels.size() != 1 || builder.levels[0].pushed || !builder.materials.empty())
            child.failed = true;
        usable = usable && !(child.failed && child.shapes > 0);
        if (!child.failed)
            shapes += child.builder.batch->getNumShapes();
    }
    usable = usable && shapes <= maxShapes;
    for (size_t i = 0; i < recorder.children.size(); i++) {
        Recorder::Child &child = recorder.children[i];
        BatchedShapes *batch = child.builder.batch;
        if (child.builder.finish(usable && !child.failed) && batch->getNumShapes() > 0) {
            batch->addChild(body->getChild((int)i));
            body->replaceChild((int)i, batch);
        }
        batch->unref();
    }
    return usable ? shapes : -1;
}
