#ifndef TESSVANE_OUTPUT_FILE_H
#define TESSVANE_OUTPUT_FILE_H

#include <cstdio>

// A file the program writes (an image, an unrolled scene): either it is
// written completely, or it is removed again and the program ends with a
// report and status 1. Only a plain file or a link is ever removed, never a
// device, a pipe or what a link points to.
class OutputFile {
public:
    // Opens `path` for writing; ends the program when it cannot. `what` names
    // the file in reports ("image file").
    OutputFile(const char *path, const char *what);

    FILE *get() const { return file; }

    // Closes the file after it was written; `written` is false when writing
    // failed (errno tells why). A file not written completely is removed and
    // the program ends.
    void finish(bool written);

    // Closes and removes the file: nothing complete can be written into it.
    void discard();

private:
    void removeIncomplete() const;

    const char *path;
    const char *what;
    FILE *file;
};

#endif
