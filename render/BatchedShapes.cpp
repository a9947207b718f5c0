#include "render/BatchProgram.h"

#include "diagnostics/Diagnostics.h"

using namespace batches;

SO_NODE_SOURCE(BatchedShapes);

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
