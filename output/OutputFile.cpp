/*
 * Opens the output at construction, ending the program when it cannot; finish flushes and closes
 * it, and after any failed step removes what was begun and ends the program with that step's
 * errno.
 */
#include "OutputFile.h"

#include "Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

OutputFile::OutputFile(const char *newPath, const char *newWhat)
    : path(newPath), what(newWhat), file(fopen(newPath, "w")) {
    if (file == NULL)
        Diagnostics::fatal(1, "cannot open %s '%s': %s", what, path, strerror(errno));
}

// A partial file (or a link to it) is removed; a device, a pipe or a socket
// never is.
void OutputFile::removeIncomplete() const {
    struct stat status;
    // lstat looks at a link itself, not at what it points to.
    if (lstat(path, &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
        remove(path);
}

void OutputFile::finish(bool written) {
    // Kept first: when the caller passes a failed write, errno still tells why.
    int writeError = errno;
    if (written && (fflush(file) != 0 || ferror(file))) {
        written = false;
        writeError = errno;
    }
    if (fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    file = NULL;
    if (written)
        return;
    removeIncomplete();
    Diagnostics::fatal(1, "cannot write %s '%s': %s", what, path, strerror(writeError));
}

void OutputFile::discard() {
    fclose(file);
    file = NULL;
    removeIncomplete();
}
