/*
 * Turns one SoCallbackAction traversal into ShapeMesh records handed one by one to a ShapeSink.
 * Around each shape, beforeShape clears the shared `shape` buffer and decides whether a kept mesh
 * of a built-in solid can stand in for new primitives. The triangle, line and point callbacks
 * otherwise fill that buffer through vertex(), which brings corners into the shape's coordinates
 * and attaches their colour. afterShape keeps or reuses the mesh, leaves out primitives with
 * non-finite coordinates and hands the result on. Each apply() resets the counters of shapes,
 * primitives and left-out primitives, and empties the kept solids.
 */
#include "export/ShapeCollector.h"

#include "runtime/RecursionLocation.h"

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoComplexityTypeElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoMaterialBindingElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoCylinder.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoSphere.h>
#include <algorithm>
#include <cmath>
#include <cstring>

// Vertices compare bit for bit, so +0 and -0 differ and identical NaN patterns match; hashOf reads
// the same words, so equal vertices hash alike.
bool MeshVertex::operator==(const MeshVertex &other) const {
    return memcmp(this, &other, sizeof(MeshVertex)) == 0;
}

static size_t hashOf(const MeshVertex &v) {
    uint32_t words[sizeof(MeshVertex) / 4];
    memcpy(words, &v, sizeof(words));
    // An FNV-1a style mix over the vertex's 32-bit words. The final xor folds high bits down,
    // because indexOf uses only the low bits to pick a slot.
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : words)
        h = (h ^ w) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
}

// Empties the table for a new shape whose vertex list starts empty. Slots hold a vertex number
// plus one, with 0 meaning empty, and the size stays a power of two of at least 64, as indexOf's
// masking needs.
void ShapeCollector::VertexTable::reset() {
    if (slots.size() > 4096) // a large shape's table is not kept for every small one
        slots.assign(64, 0);
    else if (slots.empty())
        slots.assign(64, 0);
    else
        std::fill(slots.begin(), slots.end(), 0);
}

uint32_t ShapeCollector::VertexTable::indexOf(MeshPart &part, const MeshVertex &v) {
    // With 32 vertices stored, the next lookup gives (32+1)*2 = 66 > 64, so the table doubles to
    // 128. Every stored number is then placed again by its vertex's hash, because a slot depends
    // on the table size.
    if ((part.vertices.size() + 1) * 2 > slots.size()) { // grow to keep it half empty
        std::vector<uint32_t> larger(slots.size() * 2, 0);
        for (uint32_t s : slots)
            if (s != 0) {
                size_t i = hashOf(part.vertices[s - 1]) & (larger.size() - 1);
                while (larger[i] != 0)
                    i = (i + 1) & (larger.size() - 1);
                larger[i] = s;
            }
        slots.swap(larger);
    }
    // Linear probing stops at an equal vertex and returns its number, or at an empty slot, where
    // the new vertex is appended and its number plus one is stored.
    size_t i = hashOf(v) & (slots.size() - 1);
    while (slots[i] != 0) {
        if (part.vertices[slots[i] - 1] == v)
            return slots[i] - 1;
        i = (i + 1) & (slots.size() - 1);
    }
    part.vertices.push_back(v);
    slots[i] = uint32_t(part.vertices.size());
    return slots[i] - 1;
}

ShapeCollector::ShapeCollector(ShapeSink *sink, bool shareVertices)
    : sink(sink), shareVertices(shareVertices) {}

void ShapeCollector::setProgressCallback(ProgressCB *f, long interval) {
    // An interval of 0 or less becomes 1, which keeps handOn's modulo from dividing by zero and
    // reports every shape.
    progressCB = f;
    progressInterval = interval > 0 ? interval : 1;
}

void ShapeCollector::addPostCallback(SoType type, SoCallbackAction::SoCallbackActionCB *f,
                                     void *data) {
    nodeCallbacks.push_back({type, f, data});
}

bool ShapeCollector::apply(SoNode *root) {
    // Every count, the left-out location, the stop flag and the kept solids start afresh, so the
    // same collector can apply() again.
    numShapes = numTriangles = numLineSegments = numPoints = 0;
    numLeftOutTriangles = numLeftOutLineSegments = numLeftOutPoints = 0;
    leftOutFile.clear();
    leftOutLine = 0;
    stopped = false;
    solids.clear();
    keptVertices = 0;
    SoCallbackAction action;
    for (const NodeCallback &callback : nodeCallbacks)
        action.addPostCallback(callback.type, callback.f, callback.data);
    SoType shapeType = SoShape::getClassTypeId();
    action.addTriangleCallback(shapeType, triangle, this);
    action.addLineSegmentCallback(shapeType, lineSegment, this);
    action.addPointCallback(shapeType, point, this);
    // The collector is the action's shape visitor for this traversal only; both paths below
    // unregister it before returning.
    WorkBudget::setShapeVisitor(&action, this);
    if (!hasViewport) {
        action.apply(root);
        WorkBudget::setShapeVisitor(&action, NULL);
        // False when the sink refused a shape.
        return !stopped;
    }
    // The callback action has no viewport of its own: a node ahead of the
    // scene sets it in the traversal's state.
    SoGroup *withViewport = new SoGroup;
    // The group's reference is taken before use and dropped after the traversal, which frees the
    // group and the callback node with it.
    withViewport->ref();
    SoCallback *viewportSetter = new SoCallback;
    viewportSetter->setCallback(setViewport, this);
    withViewport->addChild(viewportSetter);
    withViewport->addChild(root);
    action.apply(withViewport);
    WorkBudget::setShapeVisitor(&action, NULL);
    withViewport->unref();
    return !stopped;
}

void ShapeCollector::setViewportRegion(const SbViewportRegion &region) {
    viewport = region;
    hasViewport = true;
}

void ShapeCollector::setViewport(void *data, SoAction *action) {
    ShapeCollector *self = static_cast<ShapeCollector *>(data);
    // Only a callback action gets the viewport; any other action passes the node unchanged.
    if (action->isOfType(SoCallbackAction::getClassTypeId()))
        SoViewportRegionElement::set(action->getState(), self->viewport);
}

// The built-in solids are drawn as closed shapes whatever the shape hints say
static bool isBuiltInSolid(const SoNode *node) {
    return node->isOfType(SoCube::getClassTypeId()) || node->isOfType(SoSphere::getClassTypeId()) ||
           node->isOfType(SoCone::getClassTypeId()) || node->isOfType(SoCylinder::getClassTypeId());
}

WorkBudget::ShapeVisitor::Visit ShapeCollector::beforeShape(SoCallbackAction *action,
                                                            SoShape *node) {
    if (action->getDrawStyle() == SoDrawStyle::INVISIBLE)
        return PASS; // drawn as nothing
    beginShape(action, node);
    reused = nullptr;
    keeping = false;
    coloursGiven.clear();
    SolidKey key;
    // Anything but a built-in solid at a fixed complexity is generated primitive by primitive.
    if (!solidKey(action, node, key))
        return PRIMITIVES;
    auto known = solids.find(key);
    // A kept mesh stands in only when every material index it read gives the same colour now,
    // because its colours are stored in its vertices.
    if (known != solids.end() && coloursMatch(action->getState(), known->second)) {
        reused = &known->second;
        return COUNT; // the mesh is known: the toolkit need not make it again
    }
    // A new mesh is kept only while the kept vertices stay under maxKeptVertices. A known key
    // whose colours differ is replaced even past that limit, since keepSolid first subtracts the
    // old vertices.
    keeping = keptVertices < maxKeptVertices || known != solids.end();
    keepKey = key;
    return PRIMITIVES;
}

void ShapeCollector::beginShape(SoCallbackAction *action, const SoNode *node) {
    shape.model = action->getModelMatrix();
    shape.triangles.vertices.clear();
    shape.triangles.indices.clear();
    shape.lines.vertices.clear();
    shape.lines.indices.clear();
    shape.points.vertices.clear();
    shape.points.indices.clear();
    // Only a solid shape with a known winding may be one-sided; triangle() turns clockwise winding
    // around.
    bool solid = action->getShapeType() == SoShapeHints::SOLID &&
                 action->getVertexOrdering() != SoShapeHints::UNKNOWN_ORDERING;
    clockwise = action->getVertexOrdering() == SoShapeHints::CLOCKWISE;
    if (isBuiltInSolid(node)) {
        solid = true;
        clockwise = false;
    }
    shape.twoSided = !solid;
    shape.lit = action->getLightModel() != SoLightModel::BASE_COLOR;
    // -1 is no material index, so vertex() reads the colour at the first corner. lastMatrix starts
    // as the shape's own matrix, so otherMatrix stays false until the action's matrix changes.
    colourIndex = -1;
    otherMatrix = false;
    lastMatrix = shape.model;
    // The tables hold numbers into the part vertices just cleared, so they must be emptied along
    // with them.
    if (shareVertices) {
        triangleTable.reset();
        lineTable.reset();
        pointTable.reset();
    }
}

bool ShapeCollector::afterShape(SoCallbackAction *action, SoShape *) {
    if (reused != nullptr) {
        Solid &solid = *reused;
        // A reuse adds the kept mesh's primitive counts here, as the callbacks do for a generated
        // mesh.
        numTriangles += long(solid.mesh.triangles.indices.size() / 3);
        numLineSegments += long(solid.mesh.lines.indices.size() / 2);
        numPoints += long(solid.mesh.points.indices.size());
        if (surelyFinite(shape.model, solid.extent)) {
            // The kept mesh goes out with this visit's matrix and sides and skips
            // leaveOutNonFinite, which surelyFinite has made unnecessary.
            solid.mesh.model = shape.model;
            solid.mesh.twoSided = shape.twoSided;
            solid.mesh.lit = shape.lit;
            return handOn(solid.mesh);
        }
        // Placed where some corner may leave the numbers: as a new mesh
        shape.triangles = solid.mesh.triangles;
        shape.lines = solid.mesh.lines;
        shape.points = solid.mesh.points;
    } else if (keeping && !otherMatrix) {
        // A mesh with corners moved by another matrix is not kept. Keeping happens before endShape
        // leaves anything out, so a copy with non-finite coordinates gets an infinite extent and
        // every reuse goes through endShape again.
        keepSolid(keepKey);
    }
    return endShape(action);
}

bool ShapeCollector::endShape(SoCallbackAction *action) {
    // A shape emptied by leaving out non-finite primitives is not handed on. A shape that gave no
    // primitives at all still is, and is counted.
    if (!leaveOutNonFinite(action) && shape.triangles.empty() && shape.lines.empty() &&
        shape.points.empty())
        return true; // nothing of it is left
    return handOn(shape);
}

bool ShapeCollector::handOn(const ShapeMesh &mesh) {
    // numShapes counts every shape given to the sink, including a refused one.
    numShapes++;
    if (!sink->addShape(mesh)) {
        stopped = true;
        return false;
    }
    // With an interval of 100000, the callback gets 100000, 200000 and so on.
    if (progressCB != nullptr && numShapes % progressInterval == 0)
        progressCB(numShapes);
    return true;
}

// ---- The kept meshes of the built-in solids ------------------------------------

bool ShapeCollector::SolidKey::operator==(const SolidKey &other) const {
    // The node's id changes when the toolkit's node is modified, so an edited node does not match
    // its older mesh.
    return node == other.node && nodeId == other.nodeId && complexityType == other.complexityType &&
           complexity == other.complexity && materialBinding == other.materialBinding;
}

size_t ShapeCollector::SolidKeyHash::operator()(const SolidKey &key) const {
    // The same FNV-style mix as hashOf, over the node pointer's hash and the key's four words;
    // complexity enters by its bit pattern.
    size_t h = std::hash<const void *>()(key.node);
    for (uint32_t word :
         {key.nodeId, uint32_t(key.complexityType), key.complexity, uint32_t(key.materialBinding)})
        h = (h ^ word) * 1099511628211ull;
    return h;
}

// The solids' primitives (SoCube, SoSphere, SoCone, SoCylinder::generatePrimitives)
// follow from their fields, the complexity and the material binding alone;
// a complexity in screen space follows the matrices and the view as well, and
// a kind derived from them may read anything.
bool ShapeCollector::solidKey(SoCallbackAction *action, const SoNode *node, SolidKey &key) const {
    if (!keepingSolids)
        return false;
    SoType type = node->getTypeId();
    // Exact types are required, so a kind derived from these gets no key.
    if (type != SoCube::getClassTypeId() && type != SoSphere::getClassTypeId() &&
        type != SoCone::getClassTypeId() && type != SoCylinder::getClassTypeId())
        return false;
    SoState *state = action->getState();
    int complexityType = SoComplexityTypeElement::get(state);
    if (complexityType == SoComplexityTypeElement::SCREEN_SPACE)
        return false;
    float complexity = SoComplexityElement::get(state);
    key.node = node;
    key.nodeId = node->getNodeId();
    key.complexityType = complexityType;
    // The complexity is kept as its bits, so it is compared and hashed as a word.
    memcpy(&key.complexity, &complexity, sizeof(float));
    key.materialBinding = SoMaterialBindingElement::get(state);
    return true;
}

bool ShapeCollector::coloursMatch(SoState *state, const Solid &solid) const {
    for (const auto &given : solid.colours) {
        float now[4];
        materialColour(state, given.first, now);
        if (memcmp(now, given.second.data(), sizeof(now)) != 0)
            return false;
    }
    return true;
}

void ShapeCollector::keepSolid(const SolidKey &key) {
    Solid &solid = solids[key];
    // solids[key] creates an empty entry or returns the one being replaced. Its vertices leave the
    // total before the new mesh's are added.
    keptVertices -= long(solid.mesh.triangles.vertices.size() + solid.mesh.lines.vertices.size() +
                         solid.mesh.points.vertices.size());
    solid.mesh = shape;
    solid.colours = coloursGiven;
    solid.extent = 0;
    for (const MeshPart *part : {&shape.triangles, &shape.lines, &shape.points}) {
        for (const MeshVertex &v : part->vertices)
            for (float c : v.position)
                solid.extent = std::isfinite(c) ? std::max(solid.extent, std::fabs(c)) : INFINITY;
        keptVertices += long(part->vertices.size());
    }
}

// A matrix that keeps w at 1 takes coordinates of at most `extent` to at most
// extent times the sum of a column's magnitudes, plus its translation: far
// below the largest float, nothing overflows on the way.
bool ShapeCollector::surelyFinite(const SbMatrix &model, float extent) {
    // The last column must be 0, 0, 0 over 1, which keeps w at 1. The negated test also rejects an
    // infinite or NaN extent.
    if (!(extent <= 1e30f) || model[0][3] != 0 || model[1][3] != 0 || model[2][3] != 0 ||
        model[3][3] != 1)
        return false;
    for (int j = 0; j < 3; j++) {
        // An extent of 2 with a uniform scale of 10 and a translation of 5 on this axis gives 2*10
        // + 5 = 25. Working in doubles keeps the bound from overflowing, and a NaN in the matrix
        // makes the bound NaN, which fails the test.
        double bound =
            double(extent) * (std::fabs(double(model[0][j])) + std::fabs(double(model[1][j])) +
                              std::fabs(double(model[2][j]))) +
            std::fabs(double(model[3][j]));
        if (!(bound < 1e37))
            return false;
    }
    return true;
}

MeshVertex ShapeCollector::vertex(SoCallbackAction *action, const SoPrimitiveVertex *v,
                                  const SbVec3f &normal) {
    // A shape may move its primitives itself (text lines, for instance):
    // they are brought back into the coordinates of the shape.
    const SbMatrix &model = action->getModelMatrix();
    // The inverse is computed only when the action's matrix changes, not at every corner.
    if (!(model == lastMatrix)) {
        lastMatrix = model;
        otherMatrix = !(model == shape.model);
        if (otherMatrix)
            toShape = model * shape.model.inverse();
    }
    SbVec3f p = v->getPoint(), n = normal;
    if (otherMatrix) {
        toShape.multVecMatrix(v->getPoint(), p);
        toShape.multDirMatrix(normal, n);
        float length = n.length();
        // The normal is renormalised because the matrix may scale it; a zero normal stays zero.
        if (length > 0)
            n /= length;
    }
    int index = v->getMaterialIndex();
    // The colour is looked up only when the material index changes. While a mesh may be kept, each
    // index read is recorded once with its colour for coloursMatch.
    if (index != colourIndex) {
        materialColour(action->getState(), index, colour);
        colourIndex = index;
        if (keeping &&
            std::find_if(coloursGiven.begin(), coloursGiven.end(),
                         [index](const auto &c) { return c.first == index; }) == coloursGiven.end())
            coloursGiven.push_back({index, {colour[0], colour[1], colour[2], colour[3]}});
    }
    MeshVertex result;
    for (int i = 0; i < 3; i++) {
        result.position[i] = p[i];
        result.normal[i] = n[i];
    }
    memcpy(result.colour, colour, sizeof(colour));
    return result;
}

// A shape's material index may pass the colours in effect (a point set's
// indices count its points whatever the binding); the toolkit's getMaterial
// would read beside them, so each list is held to its last entry here
void ShapeCollector::materialColour(SoState *state, int index, float colour[4]) {
    const SoLazyElement *lazy = SoLazyElement::getInstance(state);
    // At least one entry is assumed, so the clamp never goes below index 0 for a non-negative
    // index. With 3 diffuse colours and index 5, colour 2 is used.
    int numDiffuse = std::max(1, (int)lazy->getNumDiffuse());
    int numTransparencies = std::max(1, (int)lazy->getNumTransparencies());
    const SbColor &diffuse = SoLazyElement::getDiffuse(state, std::min(index, numDiffuse - 1));
    float transparency =
        SoLazyElement::getTransparency(state, std::min(index, numTransparencies - 1));
    colour[0] = diffuse[0];
    colour[1] = diffuse[1];
    colour[2] = diffuse[2];
    // Alpha is opacity: a transparency of 0.25 gives 0.75.
    colour[3] = 1 - transparency;
}

void ShapeCollector::add(MeshPart &part, VertexTable &table, const MeshVertex &v) {
    // With sharing, a bitwise-equal corner reuses its vertex number. Without it, each corner gets
    // a new vertex, numbered by its position in the list.
    if (shareVertices) {
        part.indices.push_back(table.indexOf(part, v));
    } else {
        part.indices.push_back(uint32_t(part.vertices.size()));
        part.vertices.push_back(v);
    }
}

// A unit normal: the toolkit's, or the face's where the toolkit gives none
static SbVec3f unitNormal(const SbVec3f &given, const SbVec3f &face) {
    float length = given.length();
    if (length > 0 && std::isfinite(length))
        return given / length;
    return face;
}

void ShapeCollector::triangle(void *data, SoCallbackAction *action, const SoPrimitiveVertex *v1,
                              const SoPrimitiveVertex *v2, const SoPrimitiveVertex *v3) {
    ShapeCollector *self = static_cast<ShapeCollector *>(data);
    // Swapping two corners turns clockwise triangles counter-clockwise, so every part holds one
    // winding.
    if (self->clockwise)
        std::swap(v2, v3);
    SbVec3f face = (v2->getPoint() - v1->getPoint()).cross(v3->getPoint() - v1->getPoint());
    float length = face.length();
    // A degenerate or overflowing triangle gets +Z as its face normal.
    face = length > 0 && std::isfinite(length) ? face / length : SbVec3f(0, 0, 1);
    MeshPart &part = self->shape.triangles;
    for (const SoPrimitiveVertex *v : {v1, v2, v3})
        self->add(part, self->triangleTable,
                  self->vertex(action, v, unitNormal(v->getNormal(), face)));
    self->numTriangles++;
}

void ShapeCollector::lineSegment(void *data, SoCallbackAction *action, const SoPrimitiveVertex *v1,
                                 const SoPrimitiveVertex *v2) {
    ShapeCollector *self = static_cast<ShapeCollector *>(data);
    // Lines and points carry a zero normal.
    SbVec3f none(0, 0, 0);
    self->add(self->shape.lines, self->lineTable, self->vertex(action, v1, none));
    self->add(self->shape.lines, self->lineTable, self->vertex(action, v2, none));
    self->numLineSegments++;
}

void ShapeCollector::point(void *data, SoCallbackAction *action, const SoPrimitiveVertex *v) {
    ShapeCollector *self = static_cast<ShapeCollector *>(data);
    self->add(self->shape.points, self->pointTable, self->vertex(action, v, SbVec3f(0, 0, 0)));
    self->numPoints++;
}

static bool isFinite(const float p[3]) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

static bool isFinite(const SbMatrix &m) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (!std::isfinite(m[i][j]))
                return false;
    return true;
}

// Keeps the primitives of `part` (`corners` vertices each) whose corners
// all have finite coordinates, in the shape and taken into the world by
// `model` (NULL when the model matrix itself is not finite: nothing is
// kept), and the vertices they use, in their order. Returns how many
// primitives were dropped.
static long keepFinite(MeshPart &part, int corners, const SbMatrix *model,
                       std::vector<uint32_t> &renumbering) {
    if (part.empty())
        return 0;
    // A vertex's new number, or one of these
    const uint32_t dropped = UINT32_MAX, unused = UINT32_MAX - 1;
    bool anyDropped = false;
    renumbering.clear();
    for (size_t i = 0; i < part.vertices.size(); i++) {
        const float *p = part.vertices[i].position;
        SbVec3f world(0, 0, 0);
        // A vertex is kept only when both its coordinates and their world image are finite; with
        // no model, every vertex is dropped.
        bool finite = model != NULL && isFinite(p);
        if (finite) {
            model->multVecMatrix(SbVec3f(p[0], p[1], p[2]), world);
            finite = isFinite(world.getValue());
        }
        // renumbering is filled only at the first dropped vertex, so a shape with nothing to drop
        // allocates nothing and returns at once.
        if (!finite && !anyDropped) {
            anyDropped = true;
            renumbering.assign(part.vertices.size(), unused);
        }
        if (!finite)
            renumbering[i] = dropped;
    }
    if (!anyDropped)
        return 0;
    // The primitives whose corners are all kept, and the vertices they use
    // numbered anew
    long numDropped = 0;
    size_t out = 0;
    // Kept primitives are moved down in place. A trailing run of indices shorter than `corners` is
    // neither kept nor counted.
    for (size_t i = 0; i + corners <= part.indices.size(); i += corners) {
        bool finite = true;
        for (int k = 0; k < corners; k++)
            finite = finite && renumbering[part.indices[i + k]] != dropped;
        if (!finite) {
            numDropped++;
            continue;
        }
        for (int k = 0; k < corners; k++)
            part.indices[out++] = part.indices[i + k];
    }
    part.indices.resize(out);
    // Vertices are numbered in the order the kept indices first use them, and those used by no
    // kept primitive vanish. With vertices A, B (infinite), C, D and triangles ABC and CDA, only
    // CDA is kept, numbered C 0, D 1, A 2, so the vertices become C, D, A.
    uint32_t numUsed = 0;
    for (uint32_t &index : part.indices) {
        uint32_t &number = renumbering[index];
        if (number == unused)
            number = numUsed++;
        index = number;
    }
    std::vector<MeshVertex> vertices(numUsed);
    // dropped and unused are both at least numUsed, so this picks exactly the renumbered vertices.
    for (size_t i = 0; i < part.vertices.size(); i++)
        if (renumbering[i] < numUsed)
            vertices[renumbering[i]] = part.vertices[i];
    part.vertices.swap(vertices);
    return numDropped;
}

bool ShapeCollector::leaveOutNonFinite(SoCallbackAction *action) {
    // A non-finite model matrix drops every primitive of the shape.
    const SbMatrix *model = isFinite(shape.model) ? &shape.model : NULL;
    // renumbering is a member buffer reused across parts and shapes.
    long triangles = keepFinite(shape.triangles, 3, model, renumbering);
    long lines = keepFinite(shape.lines, 2, model, renumbering);
    long points = keepFinite(shape.points, 1, model, renumbering);
    if (triangles + lines + points == 0)
        return true;
    // Dropped primitives were counted by the callbacks or by a reuse, so they come off the totals.
    numTriangles -= triangles;
    numLineSegments -= lines;
    numPoints -= points;
    // Only the first leaving-out of a traversal records where it happened: the file and line
    // RecursionLocation gives for the nearest placed node on the current path.
    if (numLeftOutTriangles + numLeftOutLineSegments + numLeftOutPoints == 0) {
        const SoNode *place = RecursionLocation::nearestPlaced(action->getCurPath());
        if (place != NULL) {
            leftOutFile = RecursionLocation::getFile(place);
            leftOutLine = RecursionLocation::getLine(place);
        }
    }
    numLeftOutTriangles += triangles;
    numLeftOutLineSegments += lines;
    numLeftOutPoints += points;
    // False tells endShape that something was dropped.
    return false;
}
