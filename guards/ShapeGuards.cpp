// Guards for vertex shapes (face, line, strip and point sets, indexed or not,
// and quad meshes): they index the coordinates, materials, normals and
// texture coordinates in effect without a bound (see VertexShapeCheck).
// Their GLRender, generatePrimitives (for callbacks and picking) and
// computeBBox hand the toolkit the shape, a corrected copy without the faces
// that do not fit, or nothing.

#include "guards/ToolkitGuard.h"
#include "guards/VertexShapeCheck.h"

#include <Inventor/SbBox.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoLineSet.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoTriangleStripSet.h>

// Each vertex shape draws and makes primitives only when its indices fit
// what is in effect.
#define ONLY_IF_INDICES_FIT(Shape, Method, ActionType, linkerName)                                 \
    static const ToolkitGuard Shape##Method(linkerName);                                           \
    void Shape::Method(ActionType *action) {                                                       \
        typedef void Function(Shape *, ActionType *);                                              \
        static Function *toolkit = Shape##Method.original<Function>();                             \
        VertexShapeCheck check(this, action->getState());                                          \
        if (check.shape() != NULL)                                                                 \
            toolkit(static_cast<Shape *>(check.shape()), action);                                  \
    }

// ... and finds its bounding box only then; an empty box stands for one
// that does not fit.
#define BOX_ONLY_IF_INDICES_FIT(Shape, linkerName)                                                 \
    static const ToolkitGuard Shape##BBox(linkerName);                                             \
    void Shape::computeBBox(SoAction *action, SbBox3f &box, SbVec3f &center) {                     \
        typedef void Function(Shape *, SoAction *, SbBox3f &, SbVec3f &);                          \
        static Function *toolkit = Shape##BBox.original<Function>();                               \
        VertexShapeCheck check(this, action->getState(), true);                                    \
        if (check.shape() != NULL)                                                                 \
            return toolkit(static_cast<Shape *>(check.shape()), action, box, center);              \
        box.makeEmpty();                                                                           \
        center.setValue(0, 0, 0);                                                                  \
    }

// Each line below replaces one toolkit method with a version that first builds a VertexShapeCheck
// from the action's state, then calls the toolkit's own method, looked up once by the quoted
// mangled name, on whatever check.shape() gives: this node, a corrected copy, or nothing, in which
// case the shape is not drawn and makes no primitives. The quoted name must mangle exactly the
// class and method given with it, or the wrong function is called through the cast type. The box
// versions pass true to the check and report an empty box centred at the origin when nothing fits.
ONLY_IF_INDICES_FIT(SoIndexedFaceSet, GLRender, SoGLRenderAction,
                    "_ZN16SoIndexedFaceSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoIndexedFaceSet, generatePrimitives, SoAction,
                    "_ZN16SoIndexedFaceSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoIndexedLineSet, GLRender, SoGLRenderAction,
                    "_ZN16SoIndexedLineSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoIndexedLineSet, generatePrimitives, SoAction,
                    "_ZN16SoIndexedLineSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoIndexedTriangleStripSet, GLRender, SoGLRenderAction,
                    "_ZN25SoIndexedTriangleStripSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoIndexedTriangleStripSet, generatePrimitives, SoAction,
                    "_ZN25SoIndexedTriangleStripSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoFaceSet, GLRender, SoGLRenderAction,
                    "_ZN9SoFaceSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoFaceSet, generatePrimitives, SoAction,
                    "_ZN9SoFaceSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoLineSet, GLRender, SoGLRenderAction,
                    "_ZN9SoLineSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoLineSet, generatePrimitives, SoAction,
                    "_ZN9SoLineSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoTriangleStripSet, GLRender, SoGLRenderAction,
                    "_ZN18SoTriangleStripSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoTriangleStripSet, generatePrimitives, SoAction,
                    "_ZN18SoTriangleStripSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoPointSet, GLRender, SoGLRenderAction,
                    "_ZN10SoPointSet8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoPointSet, generatePrimitives, SoAction,
                    "_ZN10SoPointSet18generatePrimitivesEP8SoAction")
ONLY_IF_INDICES_FIT(SoQuadMesh, GLRender, SoGLRenderAction,
                    "_ZN10SoQuadMesh8GLRenderEP16SoGLRenderAction")
ONLY_IF_INDICES_FIT(SoQuadMesh, generatePrimitives, SoAction,
                    "_ZN10SoQuadMesh18generatePrimitivesEP8SoAction")
BOX_ONLY_IF_INDICES_FIT(SoIndexedShape,
                        "_ZN14SoIndexedShape11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
BOX_ONLY_IF_INDICES_FIT(SoFaceSet, "_ZN9SoFaceSet11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
BOX_ONLY_IF_INDICES_FIT(SoLineSet, "_ZN9SoLineSet11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
BOX_ONLY_IF_INDICES_FIT(SoTriangleStripSet,
                        "_ZN18SoTriangleStripSet11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
BOX_ONLY_IF_INDICES_FIT(SoPointSet, "_ZN10SoPointSet11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
BOX_ONLY_IF_INDICES_FIT(SoQuadMesh, "_ZN10SoQuadMesh11computeBBoxEP8SoActionR7SbBox3fR7SbVec3f")
