// OpenGL keeps its matrices on stacks of a fixed depth: Mesa holds 32
// model-view and projection matrices and 10 texture matrices per unit. A
// push beyond the last is dropped with an error, and the pop that answers it
// then takes off a matrix of an outer level. The toolkit pushes the
// model-view matrix once for every separator level below which the matrix
// changes, so a recursion nesting its levels more than about 30 deep drew
// everything after the innermost separators from an outer level's place (a
// row of boxes stopped where the stack did). The other stacks the toolkit
// uses are no deeper than one level: it loads the projection and texture
// matrices instead of pushing them, and pushes attributes only around the
// drawing of one text or camera frame.
//
// The replacements of glPushMatrix and glPopMatrix go on where the stack of
// the current matrix mode ends: a push onto a full stack keeps the current
// matrix here, and the pop that answers it loads it again, as a deeper stack
// would. Within the stack's depth every call is the library's own, so every
// picture that fitted it is drawn as before. A display list being compiled
// records the calls as they are: what the stack holds when it is replayed
// is not known here.

#include "guards/ToolkitGuard.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <array>
#include <dlfcn.h>
#include <vector>

namespace {

// One matrix kept beyond the end of a stack, with the stack it belongs to:
// the context, the matrix mode and, for texture matrices, the unit.
struct KeptMatrix {
    const void *context;
    GLint mode;
    GLint unit;
    std::array<GLfloat, 16> matrix;
};

std::vector<KeptMatrix> kept;

// The context current on this thread, from GLX or, without one, from EGL
// (the programs render through EGL where there is no display), whichever
// the process has loaded.
const void *currentContext() {
    const void *context = glXGetCurrentContext();
    if (context != NULL)
        return context;
    typedef void *EglGetCurrentContext();
    static EglGetCurrentContext *eglContext =
        reinterpret_cast<EglGetCurrentContext *>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
    return eglContext != NULL ? eglContext() : NULL;
}

// The stack of the current matrix mode: the names under which GL tells its
// depth, its greatest depth and its top matrix. False for a mode whose stack
// is not kept here.
bool stackOf(GLint mode, GLenum &depth, GLenum &maxDepth, GLenum &matrix) {
    switch (mode) {
    case GL_MODELVIEW:
        depth = GL_MODELVIEW_STACK_DEPTH;
        maxDepth = GL_MAX_MODELVIEW_STACK_DEPTH;
        matrix = GL_MODELVIEW_MATRIX;
        return true;
    case GL_PROJECTION:
        depth = GL_PROJECTION_STACK_DEPTH;
        maxDepth = GL_MAX_PROJECTION_STACK_DEPTH;
        matrix = GL_PROJECTION_MATRIX;
        return true;
    case GL_TEXTURE:
        depth = GL_TEXTURE_STACK_DEPTH;
        maxDepth = GL_MAX_TEXTURE_STACK_DEPTH;
        matrix = GL_TEXTURE_MATRIX;
        return true;
    default:
        return false;
    }
}

GLint textureUnit(GLint mode) {
    GLint unit = 0;
    if (mode == GL_TEXTURE)
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return unit;
}

} // namespace

static const ToolkitGuard pushMatrix("glPushMatrix");
extern "C" void glPushMatrix() {
    static auto *library = pushMatrix.original<void()>();
    GLint mode = 0, depth = 0, maxDepth = 0, compiling = 0;
    GLenum depthName = 0, maxDepthName = 0, matrixName = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    if (stackOf(mode, depthName, maxDepthName, matrixName)) {
        glGetIntegerv(depthName, &depth);
        glGetIntegerv(maxDepthName, &maxDepth);
    }
    if (maxDepth <= 0 || depth < maxDepth ||
        (glGetIntegerv(GL_LIST_INDEX, &compiling), compiling)) {
        library();
        return;
    }
    KeptMatrix top{currentContext(), mode, textureUnit(mode), {}};
    glGetFloatv(matrixName, top.matrix.data());
    kept.push_back(top);
}

static const ToolkitGuard popMatrix("glPopMatrix");
extern "C" void glPopMatrix() {
    static auto *library = popMatrix.original<void()>();
    if (!kept.empty()) {
        GLint mode = 0, compiling = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glGetIntegerv(GL_LIST_INDEX, &compiling);
        const void *context = currentContext();
        GLint unit = textureUnit(mode);
        // The last one kept for this stack (other contexts' may follow it)
        for (size_t i = kept.size(); compiling == 0 && i-- > 0;) {
            const KeptMatrix &top = kept[i];
            if (top.context == context && top.mode == mode && top.unit == unit) {
                glLoadMatrixf(top.matrix.data());
                kept.erase(kept.begin() + i);
                return;
            }
        }
    }
    library();
}
