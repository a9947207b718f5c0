// Guards for values that drawing uses without checking them:
// - _flSearchFont, which finds the file of a Font node's font, joins the font
//   folder (FL_FONT_PATH, or the toolkit's own) and the name in a 1024-byte
//   buffer; a longer path ends the process.
// - flCreateFont makes the font for Text2 at the font size in pixels; the
//   font library's rasteriser overruns its buffer on glyphs much larger than
//   64 pixels (all of ASCII fits at 64; '@' no longer fits at 68).
// - SoGLLazyElement::sendStipple picks one of 65 stipple patterns by the
//   transparency times 64 without a bound; a transparency far above 1 reads
//   far outside them.
// - SoTimeCounter::evaluate (also inside Blinker nodes) steps through the
//   periods of its frequency until it reaches the current time; a frequency
//   of 0, not a number, or so high that a period is lost in the time's
//   precision (1e7 Hz) never gets there. Such a counter stands still. And
//   SbTime(double), which makes its period, recurses without end on a time
//   that is not a number; such a time is 0.
// - SoFloatElement::set stores the complexity and the font size: a
//   complexity far above 1 makes spheres, cones and cylinders of billions of
//   pieces, and a font size that is not finite ends the tessellation of 3D
//   text.

#include "diagnostics/Diagnostics.h"
#include "guards/ToolkitGuard.h"

#include <Inventor/SbTime.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoFloatElement.h>
#include <Inventor/elements/SoFontSizeElement.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/engines/SoTimeCounter.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The size of the font library's buffer for the path of a font file.
const size_t maxFontPath = 1024;

// The largest bitmap font size, in pixels, the font library draws safely.
const float maxBitmapFontSize = 64;

// The highest frequency a time counter counts at: its periods must stay well
// above the precision of the time of day in seconds.
const float maxCounterFrequency = 1e5;

// The last of the toolkit's stipple patterns, for full transparency.
const int maxStipple = 64;

const ToolkitGuard searchFontGuard("_flSearchFont");
const ToolkitGuard createFontGuard("flCreateFont");
const ToolkitGuard sendStippleGuard("_ZN15SoGLLazyElement11sendStippleEPK7SoStatei");
const ToolkitGuard setFloatGuard("_ZN14SoFloatElement3setEiP7SoStatef");
const ToolkitGuard evaluateTimeCounterGuard("_ZN13SoTimeCounter8evaluateEv");
const ToolkitGuard constructTimeGuard("_ZN6SbTimeC1Ed");

} // namespace

// The toolkit's font library finds a font file; NULL when there is none.
extern "C" char *_flSearchFont(const char *name) {
    typedef char *Function(const char *);
    static Function *toolkit = searchFontGuard.original<Function>();
    const char *folder = getenv("FL_FONT_PATH");
    if (folder == NULL || *folder == '\0')
        folder = "/usr/share/inventor/fonts";
    if (strlen(folder) + 1 + strlen(name) >= maxFontPath)
        return NULL;
    return toolkit(name);
}

// The toolkit's font library makes a font drawn through the 2x2 matrix; for
// bitmap text, that is the font size in pixels on the diagonal. Returns 0 when
// it cannot.
extern "C" int flCreateFont(const char *name, float matrix[2][2], int charNameCount,
                            char **charNameVector) {
    typedef int Function(const char *, float[2][2], int, char **);
    static Function *toolkit = createFontGuard.original<Function>();
    float largest = 0;
    for (int i = 0; i < 4; i++) {
        float entry = std::fabs(matrix[i / 2][i % 2]);
        if (!std::isfinite(entry))
            return 0;
        largest = std::fmax(largest, entry);
    }
    if (largest <= maxBitmapFontSize)
        return toolkit(name, matrix, charNameCount, charNameVector);
    static bool warned = false;
    if (!warned)
        Diagnostics::warning("text of font size %g is drawn %g pixels high, the largest the "
                             "toolkit's font library draws",
                             largest, maxBitmapFontSize);
    warned = true;
    float scaled[2][2];
    for (int i = 0; i < 4; i++)
        scaled[i / 2][i % 2] = matrix[i / 2][i % 2] * (maxBitmapFontSize / largest);
    return toolkit(name, scaled, charNameCount, charNameVector);
}

void SoGLLazyElement::sendStipple(const SoState *state, int transpIndex) {
    typedef void Function(SoGLLazyElement *, const SoState *, int);
    static Function *toolkit = sendStippleGuard.original<Function>();
    toolkit(this, state, transpIndex < 0 ? 0 : transpIndex > maxStipple ? maxStipple : transpIndex);
}

void SoFloatElement::set(int stackIndex, SoState *state, float value) {
    typedef void Function(int, SoState *, float);
    static Function *toolkit = setFloatGuard.original<Function>();
    if (stackIndex == SoComplexityElement::getClassStackIndex())
        value = std::isnan(value) ? SoComplexityElement::getDefault()
                                  : std::fmin(std::fmax(value, 0), 1);
    else if (stackIndex == SoFontSizeElement::getClassStackIndex() && !std::isfinite(value))
        value = SoFontSizeElement::getDefault();
    toolkit(stackIndex, state, value);
}

void SoTimeCounter::evaluate() {
    typedef void Function(SoTimeCounter *);
    static Function *toolkit = evaluateTimeCounterGuard.original<Function>();
    float cycles = frequency.getValue();
    if (cycles > 0 && cycles <= maxCounterFrequency)
        toolkit(this);
}

SbTime::SbTime(double sec) {
    typedef void Function(SbTime *, double);
    static Function *toolkit = constructTimeGuard.original<Function>();
    toolkit(this, std::isnan(sec) ? 0 : sec);
}
