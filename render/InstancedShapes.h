#ifndef TESSVANE_INSTANCED_SHAPES_H
#define TESSVANE_INSTANCED_SHAPES_H

#include "render/InstancedShader.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoGroup.h>
#include <map>
#include <memory>
#include <string>

class SoGLRenderAction;
struct InstancedBatches;

// A group around a static scene's drawing that can also draw it quickly
// from instanced batches, for the frames of a moving camera.
//
// Drawn the exact way (the default), it is a plain group: its children
// draw as they would without it, to the byte. Once record() has taken the
// batches from one callback traversal and setInstanced(true) is called, a
// render draws them instead: per distinct shape one vertex array (the
// toolkit's own tessellation, through the callback action's triangles, with
// its normals and, for a material per face or vertex, its diffuse colours),
// and per visit the shape's placement as data, drawn by one instanced call
// per shape, material, set of lights and face state through a shader that
// lights as the fixed pipeline does (the scene's lights and the headlight as
// the traversal set them). The placements are kept relative to the group,
// so a moving camera changes nothing but one matrix. Pictures drawn this way
// differ from the exact ones by rounding, at edges.
//
// The children of the group (or of its one separator child) are the parts
// the batches are kept for: a part whose shapes are all batched is not
// traversed while instanced drawing is on (the recursion variables are set
// to what it leaves them); a part with a shape whose look the batches cannot
// reproduce (a texture, lines or points, base-colour lighting, transparency,
// clipping planes, an environment, a draw style other than filled,
// complexity in screen space, or a shape type they do not know) is
// traversed and drawn exactly inside the same frame, as is every part that
// is not a separator or a shape (it may leave state to those after it).
class InstancedShapes : public SoGroup {
    SO_NODE_HEADER(InstancedShapes);

public:
    static void initClass();
    InstancedShapes();

    // Records the batches from one callback traversal of `graph`, which
    // holds this node, for a static scene (every traversal draws the same).
    // False, with nothing recorded, when the traversal was cut, left the
    // recursion variables changed, or met more than `maxShapes` shapes.
    bool record(SoNode *graph, long maxShapes);

    // Whether renders draw from the batches (when recorded)
    void setInstanced(bool on) { instanced = on; }
    bool isInstanced() const { return instanced; }

    // Whether the last render drew from the batches, and how many renders did
    bool drewInstanced() const { return drewBatches; }
    long getNumInstancedRenders() const { return instancedRenders; }

    // What the batches hold: shape visits drawn instanced and drawn exactly,
    // vertex arrays and instanced calls, the parts and those traversed while
    // instanced drawing is on, and the visits drawn instanced per shape type
    struct Summary {
        long instanced = 0;
        long exact = 0;
        long arrays = 0;
        long groups = 0;
        long parts = 0;
        long exactParts = 0;
        std::map<std::string, long> types;
    };
    Summary getSummary() const;

    // The same as one line: "N shapes instanced (Cube 12, Sphere 3) in A
    // vertex arrays and G draws, M drawn exactly; E of P parts traversed"
    std::string describe() const;

protected:
    // Rendering: the batches while instanced drawing is on, else the children
    virtual void GLRender(SoGLRenderAction *action);

private:
    virtual ~InstancedShapes();

    // The group whose children are the parts (this or its one separator child)
    SoGroup *partParent();
    // Draws the parts that are not batched, then the batches
    void drawInstanced(SoGLRenderAction *action);
    std::vector<ShaderKey::LightKind> sendLights(SoGLRenderAction *action, uint32_t lightSet,
                                                 const SbMatrix &nodeToWorld);
    void traverseExactParts(SoGLRenderAction *action);

    std::unique_ptr<InstancedBatches> batches; // NULL until recorded
    bool instanced;
    bool drewBatches;
    long instancedRenders;
};

#endif
