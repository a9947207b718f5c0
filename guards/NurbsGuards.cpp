// Guards for NURBS curves and surfaces and for profiles (the trim curves of
// a surface, the sides of 3D text). The toolkit copies the control points a
// NURBS shape names from the coordinates in effect without looking at their
// number: a surface of more control points than coordinates (or a curve, or
// an index past the coordinates) reads past them, into the pictures and the
// exports, or ends the process. Texture coordinates of a surface are read the
// same way, and a profile's indices into the profile coordinates too; a
// profile of fewer than two points makes 3D text read past its vertices.
//
// Every method that reads them (drawing, primitives for callbacks and
// exports, picking, the bounding box) draws nothing of a shape whose values
// do not fit, with a warning once; a profile that does not fit is an empty
// trim curve (which the surface ignores) and, for text, a flat side of two
// equal points. Every shape whose values fit is the toolkit's own.

#include "guards/NurbsGuards.h"

#include "guards/ShapeReport.h"
#include "guards/ToolkitGuard.h"

#include <Inventor/SbBox.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/elements/SoCoordinateElement.h>
#include <Inventor/elements/SoProfileCoordinateElement.h>
#include <Inventor/elements/SoProfileElement.h>
#include <Inventor/elements/SoTextureCoordinateBindingElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoIndexedNurbsCurve.h>
#include <Inventor/nodes/SoIndexedNurbsSurface.h>
#include <Inventor/nodes/SoLinearProfile.h>
#include <Inventor/nodes/SoNurbsCurve.h>
#include <Inventor/nodes/SoNurbsProfile.h>
#include <Inventor/nodes/SoNurbsSurface.h>
#include <string>

namespace {

template <class Element> long numberInEffect(SoState *state) {
    if (!state->isElementEnabled(Element::getClassStackIndex()))
        return -1; // not tracked by this action: nothing to check against
    return Element::getInstance(state)->getNum();
}

// The first index of `indices` outside 0..count-1, as a sentence; "" if none.
// Only the first `used` entries are read (all when used < 0).
std::string indexMisfit(const SoMFInt32 &indices, long count, const char *field, const char *what,
                        long used = -1) {
    long n = used < 0 || used > indices.getNum() ? indices.getNum() : used;
    for (long i = 0; i < n; i++)
        if (indices[i] < 0 || indices[i] >= count)
            return std::string(field) + " " + std::to_string(indices[i]) + " is outside the " +
                   std::to_string(count) + " " + what + " in effect";
    return "";
}

// The points a shape has (`points`, from the fields named in `fields`)
// against the values there are: "" when they fit.
std::string tooMany(long long points, const char *fields, long count, const char *what) {
    if (points >= 0 && points <= count)
        return "";
    return "it has " + std::to_string(points) + " " + fields + " but there are " +
           std::to_string(count) + " " + what;
}

// What an explicit texture coordinate surface of `s` x `t` points reads, for
// a surface whose (indexed) texture coordinates are in effect; "" when fine.
std::string textureProblem(SoState *state, long long points, const SoIndexedNurbsSurface *indexed) {
    if (!state->isElementEnabled(SoTextureCoordinateElement::getClassStackIndex()))
        return "";
    const SoTextureCoordinateElement *te = SoTextureCoordinateElement::getInstance(state);
    long count = te->getNum();
    if (te->getType() != SoTextureCoordinateElement::EXPLICIT || count < 1)
        return ""; // a function, or the toolkit's own default coordinates
    std::string problem =
        tooMany(points, "texture control points (numSControlPoints x numTControlPoints)", count,
                "texture coordinates in effect");
    if (!problem.empty() || indexed == NULL ||
        !state->isElementEnabled(SoTextureCoordinateBindingElement::getClassStackIndex()) ||
        SoTextureCoordinateBindingElement::get(state) ==
            SoTextureCoordinateBindingElement::PER_VERTEX)
        return problem;
    // Read by index: one index per texture coordinate in effect
    const SoMFInt32 &indices =
        indexed->textureCoordIndex.getNum() == 1 ? indexed->coordIndex : indexed->textureCoordIndex;
    if (indices.getNum() < count)
        return "textureCoordIndex holds " + std::to_string(indices.getNum()) + " indices for the " +
               std::to_string(count) + " texture coordinates in effect";
    return indexMisfit(indices, count, "textureCoordIndex", "texture coordinates", count);
}

const char *const surfacePoints = "control points (numUControlPoints x numVControlPoints)";
const char *const curvePoints = "control points (numControlPoints)";

long long product(const SoSFInt32 &a, const SoSFInt32 &b) {
    long long x = a.getValue(), y = b.getValue();
    return x < 0 || y < 0 ? -1 : x * y;
}

// What keeps a NURBS shape from being drawn with the values in effect: "" when
// nothing does.
std::string nurbsProblem(const SoShape *shape, SoState *state) {
    long coordinates = numberInEffect<SoCoordinateElement>(state);
    if (coordinates < 0)
        return "";
    if (shape->isOfType(SoNurbsSurface::getClassTypeId())) {
        const SoNurbsSurface *s = static_cast<const SoNurbsSurface *>(shape);
        std::string problem = tooMany(product(s->numUControlPoints, s->numVControlPoints),
                                      surfacePoints, coordinates, "coordinates in effect");
        return problem.empty()
                   ? textureProblem(state, product(s->numSControlPoints, s->numTControlPoints),
                                    NULL)
                   : problem;
    }
    if (shape->isOfType(SoIndexedNurbsSurface::getClassTypeId())) {
        const SoIndexedNurbsSurface *s = static_cast<const SoIndexedNurbsSurface *>(shape);
        std::string problem = indexMisfit(s->coordIndex, coordinates, "coordIndex", "coordinates");
        if (problem.empty())
            problem = tooMany(product(s->numUControlPoints, s->numVControlPoints), surfacePoints,
                              s->coordIndex.getNum(), "indices in coordIndex");
        return problem.empty()
                   ? textureProblem(state, product(s->numSControlPoints, s->numTControlPoints), s)
                   : problem;
    }
    if (shape->isOfType(SoNurbsCurve::getClassTypeId()))
        return tooMany(static_cast<const SoNurbsCurve *>(shape)->numControlPoints.getValue(),
                       curvePoints, coordinates, "coordinates in effect");
    if (shape->isOfType(SoIndexedNurbsCurve::getClassTypeId())) {
        const SoIndexedNurbsCurve *c = static_cast<const SoIndexedNurbsCurve *>(shape);
        std::string problem = indexMisfit(c->coordIndex, coordinates, "coordIndex", "coordinates");
        return problem.empty() ? tooMany(c->numControlPoints.getValue(), curvePoints,
                                         c->coordIndex.getNum(), "indices in coordIndex")
                               : problem;
    }
    return "";
}

} // namespace

// Whether the NURBS shape may be handed to the toolkit; warns once if not.
bool NurbsGuards::fits(const SoShape *shape, SoState *state) {
    std::string problem = nurbsProblem(shape, state);
    if (problem.empty())
        return true;
    ShapeReport::warnOnce(shape, state, "the %s is not drawn: " + problem);
    return false;
}

namespace {

// Whether a profile's indices fit the profile coordinates in effect (and,
// for the sides of text, give at least `fewest` points); warns once if not.
bool profileFits(const SoProfile *profile, SoState *state, int fewest) {
    long count = numberInEffect<SoProfileCoordinateElement>(state);
    if (count < 0)
        return true;
    std::string problem = indexMisfit(profile->index, count, "index", "profile coordinates");
    if (problem.empty() && profile->index.getNum() < fewest)
        problem = "it has " + std::to_string(profile->index.getNum()) + " point" +
                  (profile->index.getNum() == 1 ? "" : "s") + "; the sides of 3D text need 2";
    if (problem.empty())
        return true;
    ShapeReport::warnOnce(profile, state, "the %s is left out: " + problem);
    return false;
}

// The flat side of text that stands for a profile that does not fit: two
// equal points, which the text's drawing can take.
void flatSide(int &nVertices, SbVec2f *&vertices) {
    nVertices = 2;
    vertices = new SbVec2f[2];
    vertices[0].setValue(0, 0);
    vertices[1].setValue(0, 0);
}

} // namespace

void NurbsGuards::checkProfiles(SoState *state, int fewest) {
    if (!state->isElementEnabled(SoProfileElement::getClassStackIndex()))
        return;
    const SoNodeList &profiles = SoProfileElement::get(state);
    for (int i = 0; i < profiles.getLength(); i++)
        profileFits(static_cast<const SoProfile *>(profiles[i]), state, fewest);
}

// Each NURBS shape draws, makes primitives and is picked only when its values
// fit what is in effect; its bounding box is empty otherwise.
#define ONLY_IF_NURBS_FITS(Shape, Method, ActionType, linkerName)                                  \
    static const ToolkitGuard Shape##Method(linkerName);                                           \
    void Shape::Method(ActionType *action) {                                                       \
        static auto *toolkit = Shape##Method.original<void(Shape *, ActionType *)>();              \
        if (NurbsGuards::fits(this, action->getState()))                                           \
            toolkit(this, action);                                                                 \
    }

#define BOX_ONLY_IF_NURBS_FITS(Shape, linkerName)                                                  \
    static const ToolkitGuard Shape##BBox(linkerName);                                             \
    void Shape::computeBBox(SoAction *action, SbBox3f &box, SbVec3f &center) {                     \
        static auto *toolkit =                                                                     \
            Shape##BBox.original<void(Shape *, SoAction *, SbBox3f &, SbVec3f &)>();               \
        if (NurbsGuards::fits(this, action->getState()))                                           \
            return toolkit(this, action, box, center);                                             \
        box.makeEmpty();                                                                           \
        center.setValue(0, 0, 0);                                                                  \
    }

#define GUARD_NURBS_SHAPE(Shape, Mangled)                                                          \
    ONLY_IF_NURBS_FITS(Shape, GLRender, SoGLRenderAction,                                          \
                       "_ZN" Mangled "8GLRenderEP16SoGLRenderAction")                              \
    ONLY_IF_NURBS_FITS(Shape, generatePrimitives, SoAction,                                        \
                       "_ZN" Mangled "18generatePrimitivesEP8SoAction")                            \
    ONLY_IF_NURBS_FITS(Shape, rayPick, SoRayPickAction,                                            \
                       "_ZN" Mangled "7rayPickEP15SoRayPickAction")                                \
    BOX_ONLY_IF_NURBS_FITS(Shape, "_ZN" Mangled "11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")

GUARD_NURBS_SHAPE(SoNurbsSurface, "14SoNurbsSurface")
GUARD_NURBS_SHAPE(SoIndexedNurbsSurface, "21SoIndexedNurbsSurface")
GUARD_NURBS_SHAPE(SoNurbsCurve, "12SoNurbsCurve")
GUARD_NURBS_SHAPE(SoIndexedNurbsCurve, "19SoIndexedNurbsCurve")

// A profile's trim curve (of a surface) is empty when its indices do not fit;
// its vertices (the sides of 3D text) are a flat side then, and whenever the
// toolkit's own give fewer than two.
#define GUARD_PROFILE(Profile, Mangled)                                                            \
    static const ToolkitGuard Profile##TrimCurve("_ZN" Mangled                                     \
                                                 "12getTrimCurveEP7SoStateRiRPfS2_S2_S4_");        \
    void Profile::getTrimCurve(SoState *state, int32_t &numPoints, float *&points,                 \
                               int &floatsPerVec, int32_t &numKnots, float *&knots) {              \
        static auto *toolkit = Profile##TrimCurve.original<void(                                   \
            Profile *, SoState *, int32_t &, float *&, int &, int32_t &, float *&)>();             \
        if (profileFits(this, state, 0))                                                           \
            return toolkit(this, state, numPoints, points, floatsPerVec, numKnots, knots);         \
        numPoints = numKnots = 0;                                                                  \
        points = knots = NULL;                                                                     \
        floatsPerVec = 2;                                                                          \
    }                                                                                              \
    static const ToolkitGuard Profile##Vertices("_ZN" Mangled                                      \
                                                "11getVerticesEP7SoStateRiRP7SbVec2f");            \
    void Profile::getVertices(SoState *state, int32_t &nVertices, SbVec2f *&vertices) {            \
        static auto *toolkit =                                                                     \
            Profile##Vertices.original<void(Profile *, SoState *, int32_t &, SbVec2f *&)>();       \
        nVertices = 0;                                                                             \
        vertices = NULL;                                                                           \
        if (profileFits(this, state, 2))                                                           \
            toolkit(this, state, nVertices, vertices);                                             \
        if (nVertices >= 2)                                                                        \
            return;                                                                                \
        delete[] vertices;                                                                         \
        flatSide(nVertices, vertices);                                                             \
    }

GUARD_PROFILE(SoNurbsProfile, "14SoNurbsProfile")
GUARD_PROFILE(SoLinearProfile, "15SoLinearProfile")
