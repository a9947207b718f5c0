#ifndef TESSVANE_SCENE_FILE_CHECK_H
#define TESSVANE_SCENE_FILE_CHECK_H

#include <Inventor/SbBasic.h>

// What the toolkit's file reader cannot take, found before it reads a file.
// The reader copies the first line into a 256-byte buffer on the stack; it
// reads a folder or a device without end; it reads, prepares and draws nested
// nodes recursively; a NUL byte in an ASCII file throws it off course; and it
// trusts every length and count in a file in the binary format. So a file
// must be a regular file; its first line may have at most maxHeaderLine
// characters; an ASCII file may hold no NUL byte, and outside comments and
// quoted strings its braces may nest at most maxNesting deep, counting the
// nesting of the files that include it; and a binary file is read once in a
// separate process first, and refused if that read ends the process or runs
// out of file in the middle of a node (the file was cut short). A file whose
// header line says the binary format but which goes on in text is refused,
// as is a file whose lines end in CR alone (the reader ends lines and
// comments at LF only, so it would take the whole file for the header line,
// or a comment for the rest of the file); CR LF line ends read as they are. A
// quoted text begins only where a word could, and a comment anywhere but
// right after a digit: there the reader takes "#" and "\"" into the number.
// A file may not end in USE (the reader would go on with a node it never
// set), and a file in the old V1.0 format may not USE nodes at all: the
// toolkit's upgrade of such a file frees nodes still in use when a read
// fails. (Over-long words are bounded where the reader copies them: see
// ReadGuards.cpp.)
class SceneFileCheck {
public:
    enum { maxHeaderLine = 255, maxNesting = 1000 };

    // Returns FALSE after a report on standard error naming the file. A file
    // that does not exist or cannot be opened passes, for the toolkit to
    // report. enclosing is how deep the files including this one nest.
    static SbBool check(const char *path, long enclosing = 0);

    // Checks, before the file is opened, the file the toolkit's reader would
    // open for `name` (as given, or found in the reader's directories): one
    // that is no regular file (a pipe, a socket or a device, whose opening
    // may wait for ever), or that cannot be opened (its permissions), is
    // refused with a report saying why. So is a name that names no file,
    // when `reportMissing` (else the caller reports it).
    static SbBool checkBeforeOpening(const char *name, bool reportMissing);

    // What the toolkit's reader would meet opening `name`, as above, without
    // a report; `error` is the errno value of a file missing or refused.
    enum Opening { OPENS, MISSING, FOLDER, SPECIAL, REFUSED };
    static Opening opening(const char *name, int &error);

    // How deep braces nest in the file at path, as its last check found; 0
    // for a file not checked, or one in the binary format.
    static long getNesting(const char *path);
};

#endif
