// The toolkit's off-screen renderer asks the X server for an indirect GLX
// context to draw into its pixmap. Servers that do not allow indirect
// rendering (Xvfb among them) answer with BadValue, and Xlib's default error
// handler ends the process. The replacement always asks for a direct
// context; Mesa renders directly into GLX pixmaps. The viewer's window asks
// for a direct context anyway.

#include "guards/ToolkitGuard.h"

#include <GL/glx.h>

static const ToolkitGuard createContext("glXCreateContext");

extern "C" GLXContext glXCreateContext(Display *dpy, XVisualInfo *vis, GLXContext shareList,
                                       Bool /* direct */) {
    typedef GLXContext Function(Display *, XVisualInfo *, GLXContext, Bool);
    static Function *library = createContext.original<Function>();
    return library(dpy, vis, shareList, True);
}
