#include "guards/SceneFileCheck.h"

#include "diagnostics/Diagnostics.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a scan of a file in the ASCII format finds after the header line.
struct Findings {
    long deepest = 0;        // deepest brace nesting
    bool uses = false;       // a USE word occurs
    bool endsInUse = false;  // the last word is USE
    long nulLine = 0;        // the line of the first NUL byte, if any
    long crLine = 0;         // the line of the first CR alone that a comment runs past
    long strayCrLine = 0;    // the line of the first other CR alone between words
    bool anyWord = false;    // anything but blanks and comments follows the header line
    long cutCommentLine = 0; // the line of a comment the end of the file cuts off, if any
};

// The deepest nesting each file checked so far showed, by file name.
std::map<std::string, long> nestings;

// What ends a word for the toolkit's reader: a blank, a closing brace or
// bracket, a comma. An opening brace or bracket does not: after a number the
// reader takes it and what follows into the same buffer.
bool separates(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '}' || c == ']' || c == ',';
}

Findings scan(FILE *f) {
    Findings found;
    long depth = 0, line = 2;
    std::string word; // the first four characters of the word being read
    int last = EOF;   // the last character of that word, EOF between words
    bool comment = false, quoted = false, escaped = false;
    for (int c = getc(f);; c = getc(f)) {
        // A quoted text begins only where a word could; a comment there or
        // after a letter, but not right after a digit.
        bool afterDigit = last >= '0' && last <= '9';
        bool opens = (c == '"' && last == EOF) || (c == '#' && !afterDigit);
        bool wordEnds = c == EOF || (!comment && !quoted && (separates(c) || opens));
        if (wordEnds && last != EOF) {
            found.endsInUse = word == "USE";
            found.uses = found.uses || found.endsInUse;
        }
        if (wordEnds) {
            word.clear();
            last = EOF;
        }
        if (c == EOF) {
            found.cutCommentLine = comment ? line : 0;
            return found;
        }
        if (c == '\0' && found.nulLine == 0)
            found.nulLine = line;
        // A CR alone (not before an LF) ends no line for the reader, nor a
        // comment, which then swallows what follows; between words it is a
        // blank; inside quoted text it is part of the text.
        if (c == '\r' && !quoted && (comment ? found.crLine : found.strayCrLine) == 0) {
            int next = getc(f);
            if (next != '\n')
                (comment ? found.crLine : found.strayCrLine) = line;
            if (next != EOF)
                ungetc(next, f);
        }
        if (comment) {
            comment = c != '\n';
        } else if (quoted) {
            quoted = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (opens) {
            comment = c == '#';
            quoted = c == '"';
        } else {
            if (c == '{' && ++depth > found.deepest)
                found.deepest = depth;
            if (c == '}' && depth > 0)
                depth--;
            found.anyWord = found.anyWord || !isspace(c);
            if (!separates(c)) {
                if (word.size() < 4)
                    word += static_cast<char>(c);
                last = c;
            }
        }
        line += c == '\n' ? 1 : 0;
    }
}

// What reading a file in the binary format in a child process came to.
struct BinaryRead {
    std::string ending; // what ended the child, empty if it finished
    bool ranOut;        // the read needed more than the file holds
    long hungFor = 0;   // the seconds after which the read was given up, if it was
};

// The child's exit status when the read failed at the end of the file, or
// read nothing at all from a file with more than its header line: a node
// was cut off.
const int exitRanOut = 3;

// Reads the file in a child process, which tells whether the read ended it
// (the toolkit trusts every length and count in a binary file, and a damaged
// one overruns buffers or asks for more memory than there is) and whether
// the read ran out of file in the middle of a node.
BinaryRead readBinaryInChild(const char *path, bool hasBody, long bytes) {
    fflush(NULL);
    pid_t child = fork();
    if (child < 0)
        return {std::string("no process could be started to try: ") + strerror(errno), false};
    if (child == 0) {
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, STDERR_FILENO); // the parent's own read reports errors
        bool ranOut = false;
        try {
            SoInput in;
            if (in.openFile(path, TRUE)) {
                SoSeparator *root = SoDB::readAll(&in);
                if (root != NULL) {
                    ranOut = hasBody && root->getNumChildren() == 0;
                    root->ref();
                    root->unref();
                } else {
                    ranOut = in.eof();
                }
            }
        } catch (...) {
            _exit(1);
        }
        _exit(ranOut ? exitRanOut : 0);
    }
    // The wait has a bound: the reader takes far less than a second a megabyte
    // (about 40 MB a second of nodes, 250 of coordinates), so a read that
    // takes more than ten seconds and one a megabyte never ends.
    int status = 0;
    long allowed = 10 + bytes / (1L << 20);
    pid_t waited = 0;
    for (long tick = 0; waited == 0 && tick <= allowed * 100; tick++) {
        waited = waitpid(child, &status, WNOHANG);
        if (waited == 0)
            usleep(10000);
        else if (waited < 0 && errno == EINTR)
            waited = 0;
    }
    if (waited == 0) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            ;
        return {"killed", false, allowed};
    }
    if (waited < 0)
        return {std::string("the process trying it was lost: ") + strerror(errno), false};
    if (WIFSIGNALED(status))
        return {strsignal(WTERMSIG(status)), false};
    if (WEXITSTATUS(status) == exitRanOut)
        return {"", true};
    return {WEXITSTATUS(status) == 0 ? "" : "an exception, such as running out of memory", false};
}

// Whether the bytes look like text: printable ASCII and blanks only.
bool looksLikeText(const std::string &bytes) {
    for (unsigned char c : bytes)
        if (!(c >= ' ' && c < 0x7f) && !(c >= '\t' && c <= '\r'))
            return false;
    return true;
}

} // namespace

long SceneFileCheck::getNesting(const char *path) {
    std::map<std::string, long>::const_iterator found = nestings.find(path);
    return found == nestings.end() ? 0 : found->second;
}

SceneFileCheck::Opening SceneFileCheck::opening(const char *name, int &error) {
    struct stat status;
    std::string path = name;
    bool found = stat(name, &status) == 0;
    error = found ? 0 : errno;
    const SbStringList &directories = SoInput::getDirectories();
    for (int i = 0; !found && name[0] != '/' && i < directories.getLength(); i++) {
        path = std::string(directories[i]->getString()) + "/" + name;
        found = stat(path.c_str(), &status) == 0;
    }
    if (!found)
        return MISSING;
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? FOLDER : SPECIAL;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return REFUSED;
    }
    close(fd);
    return OPENS;
}

SbBool SceneFileCheck::checkBeforeOpening(const char *name, bool reportMissing) {
    int error = 0;
    switch (opening(name, error)) {
    case MISSING:
        if (reportMissing)
            Diagnostics::errorAt(name, 0, "cannot be read: %s", strerror(error));
        return !reportMissing;
    case SPECIAL:
        Diagnostics::errorAt(name, 0, "this is no regular file; it cannot be read");
        return FALSE;
    case REFUSED:
        Diagnostics::errorAt(name, 0, "cannot be read: %s", strerror(error));
        return FALSE;
    case OPENS:
    case FOLDER: // fails to read at once, with the reader's report
        break;
    }
    return TRUE;
}

SbBool SceneFileCheck::check(const char *path, long enclosing) {
    // The reader names a file it found in the current folder "./NAME"
    const char *shown = strncmp(path, "./", 2) == 0 ? path + 2 : path;
    struct stat status;
    FILE *f = NULL;
    if (stat(path, &status) != 0 || (S_ISREG(status.st_mode) && (f = fopen(path, "rb")) == NULL))
        return TRUE;
    if (!S_ISREG(status.st_mode)) {
        Diagnostics::errorAt(shown, 0, "this is no regular file; it cannot be read");
        return FALSE;
    }
    std::string header;
    int c;
    while ((c = getc(f)) != EOF && c != '\n')
        header += static_cast<char>(c);
    // A CR before the end of the first line: the lines end in CR alone, and
    // the reader takes all of them for the header line. (A file that does
    // not begin with a header at all is left to the reader to report.)
    bool headed = header.compare(0, 9, "#Inventor") == 0 || header.compare(0, 5, "#VRML") == 0;
    bool crHeader = headed && header.find('\r') < header.size() - 1;
    bool binary = !crHeader && header.find("binary") != std::string::npos;
    Findings found;
    std::string bodyStart; // the first bytes after the header line, in the binary format
    if (!binary) {
        found = scan(f);
    } else {
        while (bodyStart.size() < 16 && (c = getc(f)) != EOF)
            bodyStart += static_cast<char>(c);
    }
    fclose(f);
    nestings[path] = found.deepest;
    if (crHeader || (headed && found.crLine > 0)) {
        Diagnostics::errorAt(shown, crHeader ? 1 : found.crLine,
                             "the lines end in CR alone (old Mac line ends), which the reader "
                             "does not take for line ends, so it reads the file wrong; change "
                             "them to LF, e.g. with: tr '\\r' '\\n' < OLD.iv > NEW.iv");
        return FALSE;
    }
    if (headed && found.strayCrLine > 0)
        Diagnostics::warningAt(shown, found.strayCrLine,
                               "a line ends in CR alone, which the reader takes for a blank, not "
                               "a line end: the scene reads as it should, but the lines after it "
                               "are numbered too low in reports; change CR line ends to LF");
    if (header.size() > maxHeaderLine) {
        Diagnostics::errorAt(shown, 1,
                             "the first line has %zu characters; a header line may have at "
                             "most %d",
                             header.size(), maxHeaderLine);
        return FALSE;
    }
    if (binary) {
        // Every item in the binary format begins with a count below 2^24
        // (the length of a name, mostly), so its first byte is 0; text
        // there was written in the ASCII format under the wrong header.
        if (!bodyStart.empty() && bodyStart[0] != '\0' && looksLikeText(bodyStart)) {
            Diagnostics::errorAt(shown, 1,
                                 "the first line says the binary format, but the file goes on in "
                                 "text; make the first line \"#Inventor V2.1 ascii\"");
            return FALSE;
        }
        BinaryRead read = readBinaryInChild(path, !bodyStart.empty(), status.st_size);
        if (read.hungFor > 0)
            Diagnostics::errorAt(shown, 0,
                                 "reading this file in the binary format did not end within %ld "
                                 "seconds; it is damaged (a count in it that cannot be right)",
                                 read.hungFor);
        else if (!read.ending.empty())
            Diagnostics::errorAt(shown, 0,
                                 "reading this file in the binary format ends the reader (%s); "
                                 "it is damaged",
                                 read.ending.c_str());
        else if (read.ranOut)
            Diagnostics::errorAt(shown, 0,
                                 "this file in the binary format ends in the middle of a node: "
                                 "it was cut short (truncated), perhaps while it was written or "
                                 "copied; write or copy it again");
        return read.ending.empty() && !read.ranOut;
    }
    // The reader reports a comment that the end of the file cuts off, and
    // reads what came before it: before any node, that is nothing at all
    if (headed && found.cutCommentLine > 0 && !found.anyWord) {
        Diagnostics::errorAt(shown, found.cutCommentLine,
                             "the file ends inside its opening comment, before any node: it was "
                             "cut short (truncated), perhaps while it was written or copied; "
                             "write or copy it again");
        return FALSE;
    }
    if (found.nulLine > 0) {
        Diagnostics::errorAt(shown, found.nulLine, "a NUL byte in a file in the ASCII format");
        return FALSE;
    }
    // Without a name after it, the reader goes on with a node it never set.
    if (found.endsInUse) {
        Diagnostics::errorAt(shown, 0, "the file ends in USE without a name");
        return FALSE;
    }
    // Reading a V1.0 file goes through the toolkit's upgrade of old nodes,
    // which frees the nodes read so far when a read fails, even those a USE
    // still refers to: a recursion (a USE inside its own DEF) is then freed
    // while in use.
    if (found.uses && header.compare(0, 14, "#Inventor V1.0") == 0) {
        Diagnostics::errorAt(shown, 1,
                             "a file in the V1.0 format may not USE nodes; write the scene in "
                             "the V2.1 format");
        return FALSE;
    }
    if (enclosing + found.deepest > maxNesting) {
        if (enclosing > 0)
            Diagnostics::errorAt(shown, 0,
                                 "nodes nest %ld deep in it, below %ld levels in the files that "
                                 "include it; more than %d levels cannot be read",
                                 found.deepest, enclosing, maxNesting);
        else
            Diagnostics::errorAt(shown, 0,
                                 "nodes nest %ld deep; more than %d levels cannot be read",
                                 found.deepest, maxNesting);
        return FALSE;
    }
    return TRUE;
}
