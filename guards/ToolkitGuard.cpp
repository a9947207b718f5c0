#include "guards/ToolkitGuard.h"

#include "diagnostics/Diagnostics.h"

#include <cstdlib>
#include <dlfcn.h>

const ToolkitGuard *ToolkitGuard::first;

ToolkitGuard::ToolkitGuard(const char *linkerName) : name(linkerName), next(first) {
    first = this;
}

void *ToolkitGuard::originalAddress() const {
    void *function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        Diagnostics::error("the toolkit's libraries have no %s; the program cannot run", name);
        abort();
    }
    return function;
}

// A replacement is in force when the first definition of its name in the
// process is not the library's, which comes after the program's.
bool ToolkitGuard::inForce() const {
    void *reached = dlsym(RTLD_DEFAULT, name);
    return reached != NULL && reached != dlsym(RTLD_NEXT, name);
}

bool ToolkitGuard::allInForce() {
    for (const ToolkitGuard *guard = first; guard != NULL; guard = guard->next)
        if (!guard->inForce())
            return false;
    return first != NULL;
}
