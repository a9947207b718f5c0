#include "guards/VertexShapeCheck.h"

#include "guards/ShapeReport.h"

#include <Inventor/SoLists.h>
#include <Inventor/elements/SoCoordinateElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoMaterialBindingElement.h>
#include <Inventor/elements/SoNormalBindingElement.h>
#include <Inventor/elements/SoNormalElement.h>
#include <Inventor/elements/SoTextureCoordinateBindingElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoIndexedShape.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoLineSet.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoTriangleStripSet.h>
#include <Inventor/nodes/SoVertexProperty.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// How many of each kind of value the shape can index at this visit.
struct InEffect {
    long coordinates, materials, normals, textureCoordinates;
    bool materialsIndexed, normalsIndexed, textureCoordinatesIndexed;
    int materialBinding, normalBinding;
};

bool indexedBinding(int binding) {
    return binding == SoMaterialBindingElement::PER_PART_INDEXED ||
           binding == SoMaterialBindingElement::PER_FACE_INDEXED ||
           binding == SoMaterialBindingElement::PER_VERTEX_INDEXED;
}

template <class Element> bool enabled(SoState *state) {
    return state->isElementEnabled(Element::getClassStackIndex());
}

// What is in effect: the shape's own vertex property where it has values,
// else the traversal state. What an action does not track (a bounding box
// has no materials) counts as none, bound overall.
InEffect inEffect(const SoVertexShape *shape, SoState *state) {
    InEffect e = {0, 0, 0, 0, false, false, false, 0, 0};
    const SoVertexProperty *vp = NULL;
    SoNode *node = shape->vertexProperty.getValue();
    if (node != NULL && node->isOfType(SoVertexProperty::getClassTypeId()))
        vp = static_cast<const SoVertexProperty *>(node);
    if (vp && vp->vertex.getNum() > 0)
        e.coordinates = vp->vertex.getNum();
    else if (enabled<SoCoordinateElement>(state))
        e.coordinates = SoCoordinateElement::getInstance(state)->getNum();
    if (vp && vp->orderedRGBA.getNum() > 0) {
        e.materials = vp->orderedRGBA.getNum();
        e.materialBinding = vp->materialBinding.getValue();
    } else if (enabled<SoLazyElement>(state) && enabled<SoMaterialBindingElement>(state)) {
        e.materials = SoLazyElement::getInstance(state)->getNumDiffuse();
        e.materialBinding = SoMaterialBindingElement::get(state);
    }
    if (vp && vp->normal.getNum() > 0) {
        e.normals = vp->normal.getNum();
        e.normalBinding = vp->normalBinding.getValue();
    } else if (enabled<SoNormalElement>(state) && enabled<SoNormalBindingElement>(state)) {
        e.normals = SoNormalElement::getInstance(state)->getNum();
        e.normalBinding = SoNormalBindingElement::get(state);
    }
    if (vp && vp->texCoord.getNum() > 0) {
        e.textureCoordinates = vp->texCoord.getNum();
    } else if (enabled<SoTextureCoordinateElement>(state)) {
        const SoTextureCoordinateElement *tc = SoTextureCoordinateElement::getInstance(state);
        if (tc->getType() == SoTextureCoordinateElement::EXPLICIT)
            e.textureCoordinates = tc->getNum();
    }
    e.materialsIndexed = indexedBinding(e.materialBinding);
    e.normalsIndexed = indexedBinding(e.normalBinding);
    e.textureCoordinatesIndexed = enabled<SoTextureCoordinateBindingElement>(state) &&
                                  SoTextureCoordinateBindingElement::get(state) ==
                                      SoTextureCoordinateBindingElement::PER_VERTEX_INDEXED;
    return e;
}

// An index field left at its default ([-1], or empty) means coordIndex.
const SoMFInt32 &indicesFor(const SoMFInt32 &field, const SoIndexedShape *shape) {
    return field.getNum() == 0 || field[0] < 0 ? shape->coordIndex : field;
}

// How an index list of an indexed shape is read: one entry per coordIndex
// entry, one per face (a polyline, a strip), or one per segment or triangle.
enum Reading { PER_ENTRY, PER_FACE, PER_PIECE };

Reading readingOf(int binding, const SoIndexedShape *shape) {
    if (binding == SoMaterialBindingElement::PER_VERTEX_INDEXED)
        return PER_ENTRY;
    if (binding == SoMaterialBindingElement::PER_PART_INDEXED ||
        shape->isOfType(SoIndexedFaceSet::getClassTypeId()))
        return PER_FACE;
    return PER_PIECE;
}

// One index list the toolkit reads at this visit, with what it indexes.
struct IndexList {
    const char *field, *what;
    SoMFInt32 SoIndexedShape::*member;
    const SoMFInt32 *values; // as read: an index field at its default reads coordIndex
    long count;
    Reading reading;
    bool fits(int i) const { return values->operator[](i) >= 0 && values->operator[](i) < count; }
};

// The index lists of one shape, at most four: checked at every visit of
// every indexed shape, so kept off the heap.
struct IndexLists {
    IndexList items[4];
    size_t count = 0;
    void push_back(const IndexList &list) { items[count++] = list; }
    size_t size() const { return count; }
    const IndexList &operator[](size_t i) const { return items[i]; }
    IndexList *begin() { return items; }
    IndexList *end() { return items + count; }
    const IndexList *begin() const { return items; }
    const IndexList *end() const { return items + count; }
};

IndexLists indexLists(const SoIndexedShape *shape, const InEffect &e) {
    IndexLists lists;
    lists.push_back({"coordIndex", "coordinates", &SoIndexedShape::coordIndex, &shape->coordIndex,
                     e.coordinates, PER_ENTRY});
    if (e.materialsIndexed && e.materials > 0)
        lists.push_back({"materialIndex", "materials", &SoIndexedShape::materialIndex,
                         &indicesFor(shape->materialIndex, shape), e.materials, PER_ENTRY});
    if (e.normalsIndexed && e.normals > 0)
        lists.push_back({"normalIndex", "normals", &SoIndexedShape::normalIndex,
                         &indicesFor(shape->normalIndex, shape), e.normals, PER_ENTRY});
    if (e.textureCoordinatesIndexed && e.textureCoordinates > 0)
        lists.push_back(
            {"textureCoordIndex", "texture coordinates", &SoIndexedShape::textureCoordIndex,
             &indicesFor(shape->textureCoordIndex, shape), e.textureCoordinates, PER_ENTRY});
    for (IndexList &list : lists) {
        if (list.member == &SoIndexedShape::materialIndex)
            list.reading = readingOf(e.materialBinding, shape);
        else if (list.member == &SoIndexedShape::normalIndex)
            list.reading = readingOf(e.normalBinding, shape);
    }
    return lists;
}

// The first entry of a list outside -1..count-1 (or, for coordIndex, not
// 0..count-1 nor the end marker -1); what is wrong, or "".
std::string firstMisfit(const IndexList &list) {
    for (int i = 0; i < list.values->getNum(); i++) {
        int32_t index = (*list.values)[i];
        if (index < -1 || index >= list.count)
            return std::string(list.field) + " " + std::to_string(index) + " is outside the " +
                   std::to_string(list.count) + " " + list.what + " in effect";
    }
    return "";
}

// Whether the faces of `shape` need three vertices each: a face set's and a
// strip set's do (the toolkit takes a face of one or two vertices at the end
// of the triangles for a triangle, and makes normals for a strip of fewer
// from values it never set); a line set's polylines do not.
bool needsThreeVertices(const SoIndexedShape *shape) {
    return shape->isOfType(SoIndexedFaceSet::getClassTypeId()) ||
           shape->isOfType(SoIndexedTriangleStripSet::getClassTypeId());
}

// A face, line or strip set whose faces need repair, drawn through a copy:
// a face holding an index that does not fit is made of one of its vertices
// repeated, and a face or strip of one or two vertices gets its last vertex
// again up to three (either keeps its place, so materials and normals bound
// per face or vertex in order stay with the others, and covers no area); a
// face without vertices is dropped. `left` counts the faces made empty of
// area, `faces` all faces but the empty ones, `shortest` the fewest vertices
// of a face that was too short (0: none was). For a bounding box (`box`) the
// faces left out are dropped too, so that the box holds only the faces drawn.
// NULL when no vertex of the shape fits, or no face is left for a box.
SoIndexedShape *repaired(const SoIndexedShape *shape, const IndexLists &lists, int &left,
                         int &faces, int &shortest, bool box) {
    const SoMFInt32 &coords = shape->coordIndex;
    const IndexList &coordList = lists[0];
    int n = coords.getNum(), anyVertex = -1;
    for (int i = 0; i < n && anyVertex < 0; i++)
        if (coords[i] >= 0 && coords[i] < coordList.count)
            anyVertex = coords[i];
    if (anyVertex < 0)
        return NULL;
    std::vector<std::vector<int32_t>> out(lists.size());
    std::vector<bool> emptyFace;
    bool threeVertices = needsThreeVertices(shape);
    left = faces = shortest = 0;
    for (int i = 0, face = 0; i < n; face++) {
        int end = i;
        while (end < n && coords[end] != -1)
            end++;
        bool empty = end == i, fits = true;
        bool tooShort = threeVertices && !empty && end - i < 3;
        if (tooShort && (shortest == 0 || end - i < shortest))
            shortest = end - i;
        emptyFace.push_back(empty);
        int vertex = -1;
        for (int k = i; k < end; k++)
            if (coordList.fits(k))
                vertex = vertex < 0 ? coords[k] : vertex;
            else
                fits = false;
        for (const IndexList &list : lists) {
            int num = list.values->getNum();
            if (list.reading == PER_FACE && face < num && !list.fits(face))
                fits = false;
            for (int k = i; list.reading == PER_ENTRY && k < end && k < num; k++)
                fits = fits && list.fits(k);
        }
        faces += empty ? 0 : 1;
        left += empty || (fits && !tooShort) ? 0 : 1;
        empty = empty || (box && (!fits || tooShort));
        for (size_t l = 0; l < lists.size() && !empty; l++) {
            const IndexList &list = lists[l];
            for (int k = i; list.reading == PER_ENTRY && k < end && k < list.values->getNum(); k++)
                out[l].push_back(l == 0 && !fits ? (vertex >= 0 ? vertex : anyVertex)
                                 : list.fits(k)  ? (*list.values)[k]
                                                 : 0);
            for (int k = end - i;
                 tooShort && list.reading == PER_ENTRY && k < 3 && end <= list.values->getNum();
                 k++)
                out[l].push_back(out[l].back());
        }
        for (size_t l = 0; l < lists.size() && end < n && !empty; l++)
            if (lists[l].reading == PER_ENTRY && end < lists[l].values->getNum())
                out[l].push_back((*lists[l].values)[end]);
        i = end + 1;
    }
    for (size_t l = 0; l < lists.size(); l++) {
        const IndexList &list = lists[l];
        for (int k = 0; list.reading == PER_FACE && k < list.values->getNum(); k++)
            if (k >= static_cast<int>(emptyFace.size()) || !emptyFace[k])
                out[l].push_back(list.fits(k) ? (*list.values)[k] : 0);
    }
    if (box && left == faces)
        return NULL;
    SoIndexedShape *copy = static_cast<SoIndexedShape *>(shape->getTypeId().createInstance());
    copy->ref();
    copy->copyFieldValues(shape);
    for (size_t l = 0; l < lists.size(); l++) {
        SoMFInt32 &field = copy->*(lists[l].member);
        field.setValues(0, static_cast<int>(out[l].size()), out[l].data());
        field.setNum(static_cast<int>(out[l].size()));
    }
    return copy;
}

// What of an indexed shape can be drawn: the shape, a repaired copy (with
// `problem` saying what was left out, "" when only empty faces were), or
// NULL with `problem` saying why nothing.
const SoIndexedShape *drawableIndexed(const SoIndexedShape *shape, const InEffect &e, bool box,
                                      std::string &problem, SoIndexedShape *&copy) {
    IndexLists lists = indexLists(shape, e);
    bool repair = false;
    for (const IndexList &list : lists) {
        std::string misfit = firstMisfit(list);
        if (!misfit.empty() && list.reading == PER_PIECE) {
            problem = misfit; // a segment's or triangle's index: the whole shape
            return NULL;
        }
        repair = repair || !misfit.empty();
        problem = problem.empty() ? misfit : problem;
    }
    // A face or strip ends at -1; two in a row hold an empty one, and fewer
    // than three entries before one (or the end) a face or strip too short.
    const SoMFInt32 &index = shape->coordIndex;
    bool threeVertices = needsThreeVertices(shape);
    for (int i = 0, start = 0; i <= index.getNum() && !repair; i++) {
        if (i < index.getNum() && index[i] != -1)
            continue;
        repair =
            (i < index.getNum() && i == start) || (threeVertices && i > start && i - start < 3);
        start = i + 1;
    }
    if (!repair)
        return shape;
    int left = 0, faces = 0, shortest = 0;
    copy = repaired(shape, lists, left, faces, shortest, box);
    if (left > 0) {
        bool lines = shape->isOfType(SoIndexedLineSet::getClassTypeId());
        bool strips = shape->isOfType(SoIndexedTriangleStripSet::getClassTypeId());
        const char *kind = lines ? "line" : strips ? "strip" : "face";
        if (problem.empty())
            problem = std::string("a ") + kind + " of " + std::to_string(shortest) + " vert" +
                      (shortest == 1 ? "ex" : "ices") + " covers no area (a " + kind +
                      " needs 3 vertices)";
        problem = std::to_string(left) + " " + kind + (left == 1 ? "" : "s") + " of " +
                  std::to_string(faces) + " left out: " + problem;
    } else {
        problem = "";
    }
    return copy;
}

// The vertices a face, line or strip set uses after startIndex; -1 for a
// count that is no count.
long verticesUsed(const SoMFInt32 &numVertices, long rest) {
    long used = 0;
    for (int i = 0; i < numVertices.getNum(); i++) {
        if (numVertices[i] == -1 && i == numVertices.getNum() - 1)
            return used + (rest > used ? rest - used : 0);
        if (numVertices[i] < 0)
            return -1;
        used += numVertices[i];
    }
    return used;
}

// The fewest vertices of a strip that has fewer than three (counting what is
// left after startIndex for a last count of -1); -1 when no strip has.
long shortestStrip(const SoMFInt32 &numVertices, long rest) {
    long shortest = -1, used = 0;
    for (int i = 0; i < numVertices.getNum(); i++) {
        long count = numVertices[i];
        if (count == -1 && i == numVertices.getNum() - 1)
            count = rest > used ? rest - used : 0;
        if (count >= 0 && count < 3 && (shortest < 0 || count < shortest))
            shortest = count;
        used += count > 0 ? count : 0;
    }
    return shortest;
}

std::string nonIndexedProblem(const SoNonIndexedShape *shape, const InEffect &e) {
    long start = shape->startIndex.getValue();
    if (start < 0 || (start > e.coordinates && e.coordinates > 0))
        return "startIndex " + std::to_string(start) + " is outside the " +
               std::to_string(e.coordinates) + " coordinates in effect";
    long rest = e.coordinates - start, used = 0;
    if (shape->isOfType(SoFaceSet::getClassTypeId()))
        used = verticesUsed(static_cast<const SoFaceSet *>(shape)->numVertices, rest);
    else if (shape->isOfType(SoLineSet::getClassTypeId()))
        used = verticesUsed(static_cast<const SoLineSet *>(shape)->numVertices, rest);
    else if (shape->isOfType(SoTriangleStripSet::getClassTypeId()))
        used = verticesUsed(static_cast<const SoTriangleStripSet *>(shape)->numVertices, rest);
    else if (shape->isOfType(SoPointSet::getClassTypeId())) {
        long points = static_cast<const SoPointSet *>(shape)->numPoints.getValue();
        used = points == SO_POINT_SET_USE_REST_OF_POINTS ? 0 : points < 0 ? -1 : points;
    } else if (shape->isOfType(SoQuadMesh::getClassTypeId())) {
        const SoQuadMesh *mesh = static_cast<const SoQuadMesh *>(shape);
        long rows = mesh->verticesPerColumn.getValue(), columns = mesh->verticesPerRow.getValue();
        if (rows < 0 || columns < 0)
            return "a quad mesh of " + std::to_string(rows) + " x " + std::to_string(columns) +
                   " vertices";
        used = rows * columns;
    }
    if (used < 0)
        return "a negative vertex count";
    if (used > rest)
        return "it uses " + std::to_string(used) + " vertices from startIndex " +
               std::to_string(start) + " of the " + std::to_string(e.coordinates) +
               " coordinates in effect";
    // The toolkit makes the normals of a strip of fewer than three vertices
    // from values it never set, and reads past them
    if (shape->isOfType(SoTriangleStripSet::getClassTypeId())) {
        long shortest =
            shortestStrip(static_cast<const SoTriangleStripSet *>(shape)->numVertices, rest);
        if (shortest >= 0)
            return "it holds a strip of " + std::to_string(shortest) + " vert" +
                   (shortest == 1 ? "ex" : "ices") + " (a strip needs 3)";
    }
    return "";
}

} // namespace

VertexShapeCheck::VertexShapeCheck(SoVertexShape *shape, SoState *state, bool box) : copy(NULL) {
    InEffect e = inEffect(shape, state);
    std::string problem;
    drawable = shape;
    if (shape->isOfType(SoIndexedShape::getClassTypeId())) {
        SoIndexedShape *repairedCopy = NULL;
        const SoIndexedShape *use = drawableIndexed(static_cast<const SoIndexedShape *>(shape), e,
                                                    box, problem, repairedCopy);
        copy = repairedCopy;
        drawable = const_cast<SoIndexedShape *>(use);
        if (problem.find(" left out: ") != std::string::npos)
            problem = "the %s: " + problem;
        else if (!problem.empty())
            problem = "the %s is not drawn: " + problem;
    } else if (shape->isOfType(SoNonIndexedShape::getClassTypeId())) {
        problem = nonIndexedProblem(static_cast<const SoNonIndexedShape *>(shape), e);
        if (!problem.empty()) {
            problem = "the %s is not drawn: " + problem;
            drawable = NULL;
        }
    }
    if (!problem.empty())
        ShapeReport::warnOnce(shape, state, problem);
}

VertexShapeCheck::~VertexShapeCheck() {
    if (copy != NULL)
        copy->unref();
}
