#ifndef TESSVANE_BATCHED_SHAPES_H
#define TESSVANE_BATCHED_SHAPES_H

#include <Inventor/nodes/SoSeparator.h>
#include <cstdint>
#include <vector>

class SoGLRenderAction;
class SoGroup;
namespace batches {
struct BatchBuilder;
}

// A separator of a static graph (an expansion, or a child of the viewer's
// graph whose drawing batchRecordedShapes recorded) that draws its shapes
// from vertex arrays in a GL buffer instead of traversing its children.
//
// At set-up the children are walked once and turned into a program: the
// model-matrix calls the toolkit would make (a matrix push where a
// separator level first changes the matrix, the translations, scales and
// rotations with the very arguments the toolkit passes, the pop where the
// level closes), the material in effect at each shape and one draw of the
// shape's vertex array. The toolkit draws a cube as six quads with one
// normal each, in immediate mode; the batch draws the same quads with the
// same vertices and normals in the same order from a buffer, one draw call
// per cube. The matrices stay on the GL side, computed by the same calls in
// the same order, and materials are sent by the toolkit's own material
// nodes and bundle, so every pixel is the one the children would draw.
//
// Only graphs of plain separators and groups, translations, scales,
// rotations, matrix transforms, opaque materials, base colours and cubes
// are batched (makeBatch returns NULL for others). At render time a state
// the program does not reproduce (textures, a complexity or material
// binding other than the default ones, invisible or transparent drawing)
// draws the children as a plain separator would. Every other action
// traverses the children, which the node keeps.
class BatchedShapes : public SoSeparator {
    SO_NODE_HEADER(BatchedShapes);

public:
    static void initClass();
    BatchedShapes();

    // A batch of `separator`'s children, NULL when a node below it cannot
    // be batched or it holds more than `maxShapes` shapes
    static BatchedShapes *makeBatch(SoSeparator *separator, long maxShapes);

    // Shapes the program draws
    long getNumShapes() const { return numShapes; }

protected:
    // Rendering: the program, or the children where the state asks for more
    virtual void GLRenderBelowPath(SoGLRenderAction *action);

private:
    virtual ~BatchedShapes();

    friend struct batches::BatchBuilder;

    // Whether the inherited state is one the program reproduces
    SbBool canDrawBatched(SoGLRenderAction *action) const;
    void drawProgram(SoGLRenderAction *action);

    std::vector<uint32_t> program;                // operations and their operands
    std::vector<float> numbers;                   // the operands' values
    std::vector<std::vector<SoNode *>> materials; // material nodes in effect, per draw
    std::vector<float> variablesAfter; // recorded: the recursion variables after the children
    long numShapes;
};

// Replaces each separator of `graph` below which everything can be batched
// by a BatchedShapes node of its children, except nodes in `keep` (shared
// with a scene that must stay as it is) and the graph itself. Stops
// batching (drawing the rest as before, with a note) once `maxShapes`
// shapes are batched. Returns the number of shapes batched.
long batchStaticShapes(SoSeparator *graph, const std::vector<SoNode *> &keep, long maxShapes);

// Batches the children of `body` (a group in `graph`) straight from the
// recursion, without an expansion: one callback traversal of `graph`
// records for each child the program of what rendering it draws, and each
// child that draws shapes, all of which the program stands for, is put in
// a BatchedShapes node that draws the program and sets the recursion
// variables to the values the child leaves them with; every other action
// still traverses the child. For a static scene only, where every
// traversal draws the same. Returns the shapes batched, or -1 when the
// traversal was cut, changed the variables it started with, met more than
// `maxShapes` shapes, or a child draws shapes the program cannot stand
// for: then nothing is replaced.
long batchRecordedShapes(SoNode *graph, SoGroup *body, long maxShapes);

#endif
