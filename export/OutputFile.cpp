/*
 * Writes one output file either straight to a character device, pipe or socket, or through an
 * OutputFiles temporary that finish() commits into place. finish() and discard() clear `file`
 * before anything else, so each does its work once and the destructor discards only an unfinished
 * file. Failures are reported with the errno that caused them.
 */
#include "export/OutputFile.h"

#include "diagnostics/Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// A character device, a pipe or a socket: nothing to replace, written as it is
static bool isStream(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

OutputFile::OutputFile(const char *newPath, const char *newWhat)
    : path(newPath), what(newWhat), device(isStream(newPath)), file(NULL) {
    if (device) {
        file = fopen(path, "w");
        if (file == NULL)
            report("open", errno);
        return;
    }
    file = files.open(path);
    if (file == NULL)
        report("open", files.failureErrno());
}

OutputFile::~OutputFile() {
    if (file != NULL)
        discard();
}

void OutputFile::report(const char *doing, int error) const {
    Diagnostics::error("cannot %s %s '%s': %s", doing, what, path, strerror(error));
}

bool OutputFile::finish(bool written) {
    if (file == NULL)
        return false;
    // Read first: when `written` is false, errno still holds the failed write's reason.
    int writeError = errno;
    FILE *done = file;
    file = NULL;
    if (!device) {
        if (!written)
            files.fail(path, writeError);
        if (files.commit())
            return true;
        report("write", files.failureErrno());
        return false;
    }
    // A stream is flushed and closed here. A failure counts only if writing had succeeded, so the
    // first reason found is the one reported.
    if (written && (fflush(done) != 0 || ferror(done))) {
        written = false;
        writeError = errno;
    }
    if (fclose(done) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written)
        report("write", writeError != 0 ? writeError : EIO);
    return written;
}

void OutputFile::discard() {
    if (file == NULL)
        return;
    if (device)
        fclose(file);
    else
        files.fail(path, ECANCELED);
    file = NULL;
    files.commit(); // with a failure recorded, removes the temporary file
}
