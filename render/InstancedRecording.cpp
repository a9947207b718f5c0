// The recording of InstancedShapes (see render/InstancedShapes.h): one
// callback traversal of the viewer's graph takes every shape visit below the
// node, tessellates each distinct shape once through the action's triangle
// callbacks and notes per visit its placement, material, lights and face
// state.

#include "render/InstancedBatches.h"
#include "render/InstancedShapes.h"
#include "runtime/Recursion.h"

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/elements/SoClipPlaneElement.h>
#include <Inventor/elements/SoCoordinateElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoLightAttenuationElement.h>
#include <Inventor/elements/SoNormalElement.h>
#include <Inventor/elements/SoProfileCoordinateElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoAsciiText.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoCylinder.h>
#include <Inventor/nodes/SoEnvironment.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoLight.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoText3.h>
#include <Inventor/nodes/SoTriangleStripSet.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

bool VisitMaterial::operator<(const VisitMaterial &other) const {
    return memcmp(this, &other, sizeof(VisitMaterial)) < 0;
}

namespace {

// The shape types whose look the batches reproduce: those that the toolkit
// draws as the triangles it generates (not lines, points, bitmaps or
// surfaces it samples itself).
bool isBatchedType(const SoNode *shape) {
    static const SoType types[] = {
        SoCube::getClassTypeId(),
        SoSphere::getClassTypeId(),
        SoCone::getClassTypeId(),
        SoCylinder::getClassTypeId(),
        SoFaceSet::getClassTypeId(),
        SoIndexedFaceSet::getClassTypeId(),
        SoTriangleStripSet::getClassTypeId(),
        SoIndexedTriangleStripSet::getClassTypeId(),
        SoQuadMesh::getClassTypeId(),
        SoText3::getClassTypeId(),
        SoAsciiText::getClassTypeId(),
    };
    for (const SoType &type : types)
        if (shape->isOfType(type))
            return true;
    return false;
}

// The node that set a replaced element (the shape's coordinates, normals),
// by its id: in a static scene the same node holds the same values.
uint32_t setterOf(SoState *state, int stackIndex) {
    const SoElement *element = state->getConstElement(stackIndex);
    return element != NULL ? static_cast<const SoReplacedElement *>(element)->getNodeId() : 0;
}

// Everything a shape's tessellation depends on besides its own fields: two
// visits with the same key generate the same triangles.
struct ShapeKey {
    const SoNode *shape;
    uint32_t shapeId, coordinates, normals, profile;
    float complexity, crease, fontSize;
    int normalBinding, materialBinding, ordering, shapeType, faceType;
    const void *diffuse; // the colours, when they vary per face or vertex
    int numDiffuse;
    const char *font;
    auto tied() const {
        return std::tie(shape, shapeId, coordinates, normals, profile, complexity, crease, fontSize,
                        normalBinding, materialBinding, ordering, shapeType, faceType, diffuse,
                        numDiffuse, font);
    }
    bool operator<(const ShapeKey &other) const { return tied() < other.tied(); }
};

bool variesPerVertex(SoMaterialBinding::Binding binding) {
    return binding != SoMaterialBinding::OVERALL && binding != SoMaterialBinding::DEFAULT;
}

ShapeKey keyOf(SoCallbackAction *action, const SoNode *shape) {
    SoState *state = action->getState();
    ShapeKey key;
    key.shape = shape;
    key.shapeId = shape->getNodeId();
    key.coordinates = setterOf(state, SoCoordinateElement::getClassStackIndex());
    key.normals = setterOf(state, SoNormalElement::getClassStackIndex());
    key.profile = setterOf(state, SoProfileCoordinateElement::getClassStackIndex());
    key.complexity = action->getComplexity();
    key.crease = action->getCreaseAngle();
    key.fontSize = action->getFontSize();
    key.normalBinding = action->getNormalBinding();
    key.materialBinding = action->getMaterialBinding();
    key.ordering = action->getVertexOrdering();
    key.shapeType = action->getShapeType();
    key.faceType = action->getFaceType();
    key.diffuse = NULL;
    key.numDiffuse = 0;
    if (variesPerVertex(action->getMaterialBinding())) {
        key.diffuse = &SoLazyElement::getDiffuse(state, 0);
        key.numDiffuse = SoLazyElement::getInstance(state)->getNumDiffuse();
    }
    key.font = action->getFontName().getString();
    return key;
}

// Whether the batches reproduce how the toolkit draws this visit.
bool isBatchedVisit(SoCallbackAction *action, const SoNode *shape) {
    if (!isBatchedType(shape) || action->getDrawStyle() != SoDrawStyle::FILLED ||
        action->getLightModel() == SoLightModel::BASE_COLOR ||
        action->getComplexityType() != SoComplexity::OBJECT_SPACE)
        return false;
    SoState *state = action->getState();
    SbVec2s size;
    int components;
    const unsigned char *texture = action->getTextureImage(size, components);
    if (texture != NULL && size[0] > 0 && size[1] > 0)
        return false;
    if (SoClipPlaneElement::getInstance(state)->getNum() > 0)
        return false;
    const SoLazyElement *lazy = SoLazyElement::getInstance(state);
    if (lazy->isPacked())
        return false;
    for (int i = 0; i < std::max(1, (int)lazy->getNumTransparencies()); i++)
        if (SoLazyElement::getTransparency(state, i) != 0.0f)
            return false;
    return true;
}

// The built-in solids are closed, their faces counter-clockwise seen from
// outside: the toolkit draws their back faces, which their front faces hide,
// and the batches leave them out (a placement that mirrors turns the front
// faces clockwise).
bool isBuiltInSolid(const SoNode *shape) {
    return shape->isOfType(SoCube::getClassTypeId()) ||
           shape->isOfType(SoSphere::getClassTypeId()) ||
           shape->isOfType(SoCone::getClassTypeId()) ||
           shape->isOfType(SoCylinder::getClassTypeId());
}

uint8_t facesOf(SoCallbackAction *action, const SoNode *shape) {
    SoShapeHints::VertexOrdering ordering = action->getVertexOrdering();
    if (ordering == SoShapeHints::UNKNOWN_ORDERING) {
        if (!isBuiltInSolid(shape))
            return FacesBoth;
        return CullBack | (action->getModelMatrix().det3() < 0 ? ClockwiseFront : 0);
    }
    uint8_t faces = ordering == SoShapeHints::CLOCKWISE ? ClockwiseFront : 0;
    return faces | (action->getShapeType() == SoShapeHints::SOLID ? CullBack : TwoSided);
}

VisitMaterial materialOf(SoCallbackAction *action) {
    SbColor ambient, diffuse, specular, emission;
    float shininess, transparency;
    action->getMaterial(ambient, diffuse, specular, emission, shininess, transparency, 0);
    VisitMaterial material;
    memset(&material, 0, sizeof material); // compared bytewise
    for (int i = 0; i < 3; i++) {
        material.ambient[i] = ambient[i];
        material.diffuse[i] = diffuse[i];
        material.specular[i] = specular[i];
        material.emission[i] = emission[i];
    }
    material.ambient[3] = material.diffuse[3] = material.specular[3] = material.emission[3] = 1;
    material.shininess = shininess;
    return material;
}

// A visit noted before its group is known.
struct Visit {
    uint32_t part, array, lightSet, material;
    uint8_t faces;
    float placement[16];
};

// The callback traversal's record (see the top of this file). Where it is
// is followed by counting the nodes entered and left, as the action's path
// would be made anew at every node.
struct Recorder {
    Recorder(InstancedShapes *node, SoGroup *partParent, InstancedBatches &out, long maxShapes)
        : node(node), partParent(partParent), out(out), maxShapes(maxShapes) {}
    InstancedShapes *node;
    SoGroup *partParent;
    InstancedBatches &out;
    long maxShapes;
    int depth = 0;      // nodes entered and not yet left
    int nodeDepth = -1; // the node's depth while the traversal is below it
    int partDepth = -1; // the depth of the parts
    int part = -1;      // the part the traversal is in or was last
    SbMatrix toNode;    // from the world to the node's coordinates
    struct ScopedLight {
        uint32_t index; // in out.lights
        int stateDepth; // the state level it was met at
    };
    std::vector<ScopedLight> lights; // in effect now, below the node
    int environmentDepth = INT_MAX;  // the state level of an environment in effect
    std::map<std::vector<uint32_t>, uint32_t> lightSets;
    std::map<VisitMaterial, uint32_t> materials;
    std::map<ShapeKey, uint32_t> arrays; // by what they depend on
    std::vector<Visit> visits;
    bool tooMany = false;

    // The shape being tessellated, and its first visit
    const SoNode *building = NULL;
    ShapeKey buildingKey;
    ShapeArray array;
    Visit firstVisit;
    SbMatrix shapeModel, toShape;
    bool otherMatrix = false;
    std::unordered_map<std::string, uint32_t> vertexIndex;

    bool below() const { return nodeDepth >= 0 && depth > nodeDepth; }

    uint32_t intern(const std::vector<uint32_t> &set) {
        return lightSets.insert({set, (uint32_t)lightSets.size()}).first->second;
    }

    static SoCallbackAction::Response enter(void *data, SoCallbackAction *action,
                                            const SoNode *node) {
        return static_cast<Recorder *>(data)->enterNode(action, node);
    }
    static SoCallbackAction::Response leave(void *data, SoCallbackAction *action,
                                            const SoNode *node) {
        return static_cast<Recorder *>(data)->leaveNode(action, node);
    }
    static void triangle(void *data, SoCallbackAction *action, const SoPrimitiveVertex *v1,
                         const SoPrimitiveVertex *v2, const SoPrimitiveVertex *v3) {
        Recorder *recorder = static_cast<Recorder *>(data);
        if (recorder->building != NULL)
            for (const SoPrimitiveVertex *v : {v1, v2, v3})
                recorder->addVertex(action, v);
    }

    SoCallbackAction::Response enterNode(SoCallbackAction *action, const SoNode *node);
    SoCallbackAction::Response leaveNode(SoCallbackAction *action, const SoNode *node);
    SoCallbackAction::Response visitShape(SoCallbackAction *action, const SoNode *shape);
    void addVertex(SoCallbackAction *action, const SoPrimitiveVertex *v);
    void finishShape();
    void group();
};

SoCallbackAction::Response Recorder::enterNode(SoCallbackAction *action, const SoNode *met) {
    depth++;
    if (met == node && nodeDepth < 0) {
        nodeDepth = depth;
        partDepth = depth + (partParent == node ? 1 : 2);
        toNode = action->getModelMatrix().inverse();
        out.entry = {action->getDrawStyle(), action->getLightModel(), action->getComplexityType(),
                     action->getComplexity()};
        return SoCallbackAction::CONTINUE;
    }
    if (!below())
        return SoCallbackAction::CONTINUE;
    if (depth == partDepth) {
        part++;
        out.parts.emplace_back();
        out.parts.back().batched = met->isOfType(SoSeparator::getClassTypeId()) ||
                                   met->isOfType(SoShape::getClassTypeId());
    }
    SoState *state = action->getState();
    if (met->isOfType(SoLight::getClassTypeId())) {
        SoLight *light = const_cast<SoLight *>(static_cast<const SoLight *>(met));
        if (light->on.getValue()) {
            lights.push_back({(uint32_t)out.lights.size(), state->getDepth()});
            out.lights.push_back(
                {light, action->getModelMatrix() * toNode, SoLightAttenuationElement::get(state)});
        }
    } else if (met->isOfType(SoEnvironment::getClassTypeId())) {
        environmentDepth = std::min(environmentDepth, state->getDepth());
    } else if (met->isOfType(SoShape::getClassTypeId())) {
        return visitShape(action, met);
    }
    return SoCallbackAction::CONTINUE;
}

SoCallbackAction::Response Recorder::leaveNode(SoCallbackAction *action, const SoNode *met) {
    int stateDepth = action->getState()->getDepth();
    while (!lights.empty() && lights.back().stateDepth > stateDepth)
        lights.pop_back();
    if (environmentDepth > stateDepth)
        environmentDepth = INT_MAX;
    if (met == building)
        finishShape();
    if (below() && depth == partDepth)
        out.parts[part].variablesAfter = RecursionElement::getValues();
    if (depth == nodeDepth)
        nodeDepth = -1;
    depth--;
    return SoCallbackAction::CONTINUE;
}

// Notes a visit; a shape not seen in this state before is tessellated (its
// triangles follow), others need no primitives.
SoCallbackAction::Response Recorder::visitShape(SoCallbackAction *action, const SoNode *shape) {
    if (out.instanced + out.exact >= maxShapes) {
        tooMany = true;
        return SoCallbackAction::ABORT;
    }
    if (part < 0 || environmentDepth != INT_MAX || !isBatchedVisit(action, shape)) {
        if (part >= 0)
            out.parts[part].batched = false;
        out.exact++;
        return SoCallbackAction::PRUNE;
    }
    out.instanced++;
    Visit visit;
    visit.part = (uint32_t)part;
    std::vector<uint32_t> set;
    for (const ScopedLight &light : lights)
        set.push_back(light.index);
    visit.lightSet = intern(set);
    visit.material =
        materials.insert({materialOf(action), (uint32_t)materials.size()}).first->second;
    visit.faces = facesOf(action, shape);
    SbMatrix placement = action->getModelMatrix() * toNode;
    memcpy(visit.placement, placement[0], sizeof visit.placement);
    ShapeKey key = keyOf(action, shape);
    auto known = arrays.find(key);
    if (known != arrays.end()) {
        visit.array = known->second;
        visits.push_back(visit);
        return SoCallbackAction::PRUNE;
    }
    building = shape;
    buildingKey = key;
    firstVisit = visit;
    array = ShapeArray();
    array.coloured = variesPerVertex(action->getMaterialBinding());
    array.type = shape->getTypeId().getName().getString();
    shapeModel = action->getModelMatrix();
    otherMatrix = false;
    vertexIndex.clear();
    return SoCallbackAction::CONTINUE;
}

// One corner of a triangle, in the shape's coordinates (a shape may move
// its primitives itself, as text does its lines), shared with an equal one
void Recorder::addVertex(SoCallbackAction *action, const SoPrimitiveVertex *v) {
    const SbMatrix &model = action->getModelMatrix();
    if (otherMatrix || !(model == shapeModel)) {
        otherMatrix = !(model == shapeModel);
        if (otherMatrix)
            toShape = model * shapeModel.inverse();
    }
    SbVec3f point = v->getPoint(), normal = v->getNormal();
    if (otherMatrix) {
        toShape.multVecMatrix(v->getPoint(), point);
        toShape.multDirMatrix(v->getNormal(), normal);
    }
    InstancedVertex vertex;
    memset(&vertex, 0, sizeof vertex); // compared bytewise
    for (int i = 0; i < 3; i++) {
        vertex.position[i] = point[i];
        vertex.normal[i] = normal[i];
    }
    vertex.colour[3] = 1;
    if (array.coloured) {
        // The toolkit's material index may pass the colours in effect: held
        // to the last one, as the shapes' guards hold it
        SoState *state = action->getState();
        int numDiffuse = std::max(1, (int)SoLazyElement::getInstance(state)->getNumDiffuse());
        const SbColor &diffuse =
            SoLazyElement::getDiffuse(state, std::min(v->getMaterialIndex(), numDiffuse - 1));
        for (int i = 0; i < 3; i++)
            vertex.colour[i] = diffuse[i];
    }
    std::string bytes(reinterpret_cast<const char *>(&vertex), sizeof vertex);
    auto known = vertexIndex.insert({bytes, (uint32_t)array.vertices.size()});
    if (known.second)
        array.vertices.push_back(vertex);
    array.indices.push_back(known.first->second);
}

// Keeps the tessellated shape, once for every shape with the same triangles
void Recorder::finishShape() {
    building = NULL;
    uint32_t index = (uint32_t)out.arrays.size();
    for (uint32_t i = 0; i < out.arrays.size(); i++) {
        const ShapeArray &other = out.arrays[i];
        if (other.coloured == array.coloured && other.indices == array.indices &&
            other.vertices.size() == array.vertices.size() &&
            memcmp(other.vertices.data(), array.vertices.data(),
                   array.vertices.size() * sizeof(InstancedVertex)) == 0) {
            index = i;
            break;
        }
    }
    if (index == out.arrays.size())
        out.arrays.push_back(std::move(array));
    arrays[buildingKey] = index;
    firstVisit.array = index;
    visits.push_back(firstVisit);
}

// Puts the visits of the batched parts into groups of one instanced call
void Recorder::group() {
    typedef std::tuple<uint32_t, uint32_t, uint32_t, uint8_t> GroupKey;
    std::map<GroupKey, uint32_t> groupOf;
    std::vector<uint32_t> visitGroup(visits.size(), UINT32_MAX);
    for (size_t i = 0; i < visits.size(); i++) {
        const Visit &visit = visits[i];
        if (!out.parts[visit.part].batched) {
            out.instanced--;
            out.exact++;
            continue;
        }
        GroupKey key(visit.array, visit.lightSet, visit.material, visit.faces);
        auto found = groupOf.insert({key, (uint32_t)out.groups.size()});
        if (found.second)
            out.groups.push_back({visit.array, visit.lightSet, visit.material, visit.faces, 0, 0});
        visitGroup[i] = found.first->second;
        out.groups[visitGroup[i]].count++;
    }
    size_t first = 0;
    for (InstanceGroup &group : out.groups) {
        group.first = first;
        first += group.count;
        group.count = 0;
    }
    out.placements.resize(first * 16);
    for (size_t i = 0; i < visits.size(); i++) {
        if (visitGroup[i] == UINT32_MAX)
            continue;
        InstanceGroup &group = out.groups[visitGroup[i]];
        memcpy(&out.placements[(group.first + group.count++) * 16], visits[i].placement,
               sizeof visits[i].placement);
    }
    out.lightSets.resize(lightSets.size());
    for (const auto &set : lightSets)
        out.lightSets[set.second] = set.first;
    out.materials.resize(materials.size());
    for (const auto &material : materials)
        out.materials[material.second] = material.first;
}

} // namespace

bool InstancedShapes::record(SoNode *graph, long maxShapes) {
    std::unique_ptr<InstancedBatches> recorded(new InstancedBatches);
    Recorder recorder(this, partParent(), *recorded, maxShapes);
    std::vector<float> before = RecursionElement::getValues();
    SoCallbackAction action;
    action.addPreCallback(SoNode::getClassTypeId(), Recorder::enter, &recorder);
    action.addPostCallback(SoNode::getClassTypeId(), Recorder::leave, &recorder);
    action.addTriangleCallback(SoShape::getClassTypeId(), Recorder::triangle, &recorder);
    action.apply(graph);
    bool whole = !action.hasTerminated() && !recorder.tooMany && !WorkBudget::wasCut();
    if (!whole)
        RecursionElement::setValues(before);
    // A static scene leaves the variables as it found them; the parts'
    // values are what each leaves them at every traversal
    if (!whole || !RecursionElement::holdsValues(before) || recorder.part < 0)
        return false;
    recorder.group();
    static uint32_t generations = 0;
    recorded->generation = ++generations;
    batches = std::move(recorded);
    return true;
}
