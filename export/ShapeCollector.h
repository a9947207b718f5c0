#ifndef TESSVANE_SHAPE_COLLECTOR_H
#define TESSVANE_SHAPE_COLLECTOR_H

#include "guards/WorkBudget.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class SoNode;
class SoPrimitiveVertex;
class SoShape;

// One vertex of a shape, in the shape's own (object) coordinates: position,
// unit normal (zero for lines and points), diffuse colour and opacity.
struct MeshVertex {
    float position[3];
    float normal[3];
    float colour[4];
    bool operator==(const MeshVertex &other) const;
};

// The primitives of one kind that a shape generated: vertices, and indices
// into them (3 a triangle, 2 a line segment, 1 a point).
struct MeshPart {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    bool empty() const { return indices.empty(); }
};

// What one visit of a shape drew.
struct ShapeMesh {
    SbMatrix model;     // object to world (the toolkit's row-vector convention)
    bool twoSided;      // both sides are lit and seen (not a closed solid)
    bool lit;           // shaded by the lights (not the light model's base colour)
    MeshPart triangles; // front faces counter-clockwise
    MeshPart lines;
    MeshPart points;
};

// Receives the shapes of a traversal, one at a time.
class ShapeSink {
public:
    virtual ~ShapeSink() {}
    // FALSE stops the traversal (a write failed)
    virtual bool addShape(const ShapeMesh &shape) = 0;
};

// Traverses a scene once with the toolkit's callback action, which runs the
// recursion exactly as rendering does (recursion separators take their
// snapshots and stop runaway recursion; calculators, random nodes and
// switches are evaluated), and hands every visible shape's triangles, line
// segments and points, as the toolkit generates them, to a sink.
//
// With `shareVertices` the equal vertices of a shape are given once and
// indexed; without it every primitive has vertices of its own (cheaper when
// the sink writes unindexed primitives).
//
// The toolkit makes a shape's primitives at every visit, though a recursion
// visits the same few shapes in the same state over and over. The built-in
// solids (cube, sphere, cone, cylinder) depend on nothing but their own
// fields, the complexity and the material binding in effect, and the colours
// of their materials: their meshes are kept, by those, and a later visit in
// the same state only takes its own matrix (see SolidKey). The shapes reach
// the collector where the work budget counts them (a shape visitor), so no
// other node is asked its type.
class ShapeCollector : WorkBudget::ShapeVisitor {
public:
    typedef void ProgressCB(long numShapes);

    ShapeCollector(ShapeSink *sink, bool shareVertices);

    // Called every `interval` shapes
    void setProgressCallback(ProgressCB *f, long interval);

    // Also calls `f` after every node of `type` the traversal visits (the
    // lights and cameras a renderer needs besides the shapes)
    void addPostCallback(SoType type, SoCallbackAction::SoCallbackActionCB *f, void *data);
    // The viewport the traversal's cameras fit their view volume to
    void setViewportRegion(const SbViewportRegion &region);

    // FALSE when the sink stopped the traversal
    bool apply(SoNode *root);

    // Whether the solids' meshes are kept: they are, unless a test compares
    // with the toolkit making them at every visit
    void setKeepingSolids(bool on) { keepingSolids = on; }

    long getNumShapes() const { return numShapes; }
    long getNumTriangles() const { return numTriangles; }
    long getNumLineSegments() const { return numLineSegments; }
    long getNumPoints() const { return numPoints; }

    // What was left out because a corner's coordinates were not finite
    // numbers (NaN or infinite: a division by zero, an overflow), in the
    // shape or once placed in the world; the counts above hold only what
    // was handed on
    long getNumLeftOutTriangles() const { return numLeftOutTriangles; }
    long getNumLeftOutLineSegments() const { return numLeftOutLineSegments; }
    long getNumLeftOutPoints() const { return numLeftOutPoints; }
    // The place in the scene nearest the first shape something was left out
    // of: the shape's own line where it is known ("" and 0 when none is)
    const std::string &getLeftOutFile() const { return leftOutFile; }
    int getLeftOutLine() const { return leftOutLine; }

private:
    // The distinct vertices of a part of the current shape (open addressing)
    struct VertexTable {
        std::vector<uint32_t> slots; // index + 1, 0 when free
        void reset();
        uint32_t indexOf(MeshPart &part, const MeshVertex &v);
    };

    // The shape visitor: a shape's state before its primitives, and the shape
    // handed on after them
    Visit beforeShape(SoCallbackAction *action, SoShape *node) override;
    bool afterShape(SoCallbackAction *action, SoShape *node) override;
    void beginShape(SoCallbackAction *action, const SoNode *node);
    bool endShape(SoCallbackAction *action); // false: the sink stopped
    bool handOn(const ShapeMesh &mesh);
    static void triangle(void *self, SoCallbackAction *action, const SoPrimitiveVertex *v1,
                         const SoPrimitiveVertex *v2, const SoPrimitiveVertex *v3);
    static void lineSegment(void *self, SoCallbackAction *action, const SoPrimitiveVertex *v1,
                            const SoPrimitiveVertex *v2);
    static void point(void *self, SoCallbackAction *action, const SoPrimitiveVertex *v);

    // The vertex in the shape's coordinates, with the colour of its material
    MeshVertex vertex(SoCallbackAction *action, const SoPrimitiveVertex *v, const SbVec3f &normal);
    // The colour of material `index` in effect (diffuse colour and opacity)
    static void materialColour(SoState *state, int index, float colour[4]);
    void add(MeshPart &part, VertexTable &table, const MeshVertex &v);
    // Drops the primitives of the current shape that have a corner whose
    // coordinates are not finite; FALSE when some were dropped
    bool leaveOutNonFinite(SoCallbackAction *action);

    struct NodeCallback {
        SoType type;
        SoCallbackAction::SoCallbackActionCB *f;
        void *data;
    };

    ShapeSink *sink;
    bool shareVertices;
    std::vector<NodeCallback> nodeCallbacks;
    SbViewportRegion viewport;
    bool hasViewport = false;
    static void setViewport(void *self, SoAction *action);
    ProgressCB *progressCB = nullptr;
    long progressInterval = 1;
    long numShapes = 0, numTriangles = 0, numLineSegments = 0, numPoints = 0;
    bool stopped = false;
    long numLeftOutTriangles = 0, numLeftOutLineSegments = 0, numLeftOutPoints = 0;
    std::string leftOutFile;
    int leftOutLine = 0;
    std::vector<uint32_t> renumbering; // scratch of leaveOutNonFinite

    ShapeMesh shape;
    bool clockwise = false; // the shape's faces are given clockwise
    int colourIndex = -1;   // the material index of `colour`
    float colour[4] = {0, 0, 0, 1};
    bool otherMatrix = false; // some primitives came under another matrix
    SbMatrix toShape;         // from that matrix to the shape's coordinates
    SbMatrix lastMatrix;

    VertexTable triangleTable, lineTable, pointTable;

    // What decides a built-in solid's mesh: the node as it is (its id
    // changes with its fields), the complexity and the material binding
    struct SolidKey {
        const SoNode *node;
        uint32_t nodeId;
        int32_t complexityType;
        uint32_t complexity; // its bits
        int32_t materialBinding;
        bool operator==(const SolidKey &other) const;
    };
    struct SolidKeyHash {
        size_t operator()(const SolidKey &key) const;
    };
    // A solid's mesh in its own coordinates, and the colours its material
    // indices had when it was made
    struct Solid {
        ShapeMesh mesh;
        std::vector<std::pair<int, std::array<float, 4>>> colours;
        float extent; // the largest magnitude of a coordinate (not finite: some is not)
    };
    // Whether the current shape is a solid whose mesh can be kept, and its key
    bool solidKey(SoCallbackAction *action, const SoNode *node, SolidKey &key) const;
    bool coloursMatch(SoState *state, const Solid &solid) const;
    void keepSolid(const SolidKey &key);
    // Whether placing `solid` by `model` surely gives finite coordinates only
    static bool surelyFinite(const SbMatrix &model, float extent);

    enum { maxKeptVertices = 1 << 20 }; // the kept meshes' vertices, at most (40 MB)
    bool keepingSolids = true;
    std::unordered_map<SolidKey, Solid, SolidKeyHash> solids;
    long keptVertices = 0;
    Solid *reused = nullptr; // the kept mesh the current shape takes, if any
    bool keeping = false;    // the current shape's mesh is to be kept, under `keepKey`
    SolidKey keepKey;
    // The colours given to material indices while the current shape is made
    std::vector<std::pair<int, std::array<float, 4>>> coloursGiven;
};

#endif
