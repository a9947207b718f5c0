#ifndef TESSVANE_OUTPUT_FILE_H
#define TESSVANE_OUTPUT_FILE_H

#include "export/OutputFiles.h"

#include <cstdio>

// One file the program writes (an image, an unrolled scene): written under a
// temporary name in its folder and renamed into place only when complete, so
// that the file a user had stays whole until the new one replaces it. A
// device, a pipe or a socket (/dev/stdout) is written as it is.
class OutputFile {
public:
    // Opens `path` for writing; reports why when it cannot (isOpen() is then
    // false). `what` names the file in reports ("image file").
    OutputFile(const char *path, const char *what);
    ~OutputFile(); // removes the temporary file when it was not finished

    bool isOpen() const { return file != NULL; }
    FILE *get() const { return file; }

    // Closes the file after it was written and puts it into place; `written`
    // is false when writing failed (errno tells why). False, after a report
    // and with nothing left behind, when it could not be written completely.
    bool finish(bool written);

    // Closes and removes the file: nothing complete can be written into it.
    void discard();

private:
    void report(const char *doing, int error) const;

    const char *path;
    const char *what;
    OutputFiles files; // the temporary file of a plain file
    bool device;       // written directly: not a plain file
    FILE *file;
};

#endif
