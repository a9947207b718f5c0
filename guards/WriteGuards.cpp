// Guards for the toolkit's file writer:
// - SoOutput::indent writes one blank (four per level, a tab per two levels)
//   at a time for every level a line is nested, so a file of nodes nested n
//   levels deep, such as an unrolled recursion, takes time and space that
//   grow with n squared: 10,000 levels write 500 MB of indentation, 100,000
//   would write 50 GB. Lines nested deeper than 40 levels are indented as
//   if at level 40; the file reads the same, since the reader ignores blanks.

#include "guards/ToolkitGuard.h"

#include <Inventor/SoOutput.h>

namespace {

// The deepest indentation written: 20 tabs.
const int maxIndentLevel = 40;

const ToolkitGuard indentGuard("_ZN8SoOutput6indentEv");

} // namespace

void SoOutput::indent() {
    typedef void Function(SoOutput *);
    static Function *toolkit = indentGuard.original<Function>();
    int level = indentLevel;
    if (level > maxIndentLevel)
        indentLevel = maxIndentLevel;
    toolkit(this);
    indentLevel = level;
}
