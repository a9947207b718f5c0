// Guards for values the toolkit's file reader uses without checking them:
// - SoInput::readInteger, readUnsignedInteger and readHex copy everything up
//   to the next blank, ']', '}' or ',' into a 32-byte buffer (and copy a
//   string put back into the input there whole). A long word where a number,
//   a boolean or an image pixel is read overwrites the stack.
//   Only ASCII files are read as words: a binary file holds its numbers in
//   four bytes, which the readers take as they are.
// - SoReadError::post formats its message into a buffer of about 10,000
//   bytes; a message quoting a long name or file name overwrites the stack.
// - SoType::fromName looks for a type it does not know as a shared object
//   (NAME.so on the library path, ./NAME.so for users other than root,
//   /usr/lib/InventorDSO and /usr/local/lib/InventorDSO) and builds those
//   paths in a 112-byte buffer. So a long type name overwrites the stack, and
//   any type name in a scene file decides which shared objects the process
//   loads, constructors and all. The loader looks for a mangling no compiler
//   here produces, so it can never register a class anyway.
// - SoInput::makeRoomInBuf doubles the size of its buffer for binary values
//   until it holds the bytes a count in a binary file asks for: a count that
//   wraps (0x40000000 vectors, or 0xffffffff) asks for more than half of the
//   address space, and the doubling overflows to 0 and never ends. No array
//   can hold more bytes than are left to read, so a larger request fails,
//   and with it the read of the field.
// - SoInput::openFile opens whatever a name names: a pipe, a terminal or a
//   device waits for ever for what it would read (a Texture2 naming a FIFO
//   or /dev/tty stops even tessvane --check). Every file the toolkit opens
//   for reading must be a regular file (or a folder, which fails at once),
//   as the scene file and the files of File nodes already are, refused
//   before they are read: a texture's image with a report at the Texture2's
//   line (and no image), any other file with a report naming it.

#include "guards/ToolkitGuard.h"

#include "diagnostics/Diagnostics.h"
#include "guards/SceneFileCheck.h"

#include <Inventor/SbDict.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoType.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoTexture2.h>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The longest word the integer readers' buffer holds with its terminator.
const int maxIntegerWord = 31;

// The longest read error message; the toolkit's buffer holds 10,000 bytes.
const int maxMessage = 4000;

const ToolkitGuard readIntegerGuard("_ZN7SoInput11readIntegerERi");
const ToolkitGuard readUnsignedIntegerGuard("_ZN7SoInput19readUnsignedIntegerERj");
const ToolkitGuard readHexGuard("_ZN7SoInput7readHexERj");
const ToolkitGuard postReadErrorGuard("_ZN11SoReadError4postEPK7SoInputPKcz");
const ToolkitGuard fromNameGuard("_ZN6SoType8fromNameE6SbName");
const ToolkitGuard makeRoomGuard("_ZN7SoInput13makeRoomInBufEm");
const ToolkitGuard openFileGuard("_ZN7SoInput8openFileEPKci");
const ToolkitGuard readTextureGuard("_ZN10SoTexture212readInstanceEP7SoInputt");
const ToolkitGuard readImageGuard("_ZN10SoTexture29readImageERK8SbStringRiS3_S3_RPh");

// The input reading a Texture2 node now (its image is read as the node is):
// reports about the image's file are made at the node's place in it
const SoInput *readingTexture = NULL;

// What ends a word for the integer readers.
bool endsIntegerWord(int c) {
    return c == ']' || c == '}' || c == ',' || isspace(static_cast<signed char>(c));
}

// Looks at what the integer readers are about to copy: a string put back
// into the input (copied whole), else in a file (a buffer in memory is parsed
// in place) the next word. A word that fits is pushed back onto the stream as
// it was; a longer one is consumed with the character that ends it pushed
// back, so the reader goes on after it. Returns FALSE after a read error when
// the copy would not fit.
SbBool integerWordFits(SoInput *in, SbBool puttingBack, const SbString &putBack, FILE *file) {
    if (puttingBack) {
        if (putBack.getLength() <= maxIntegerWord)
            return TRUE;
        SoReadError::post(in,
                          "a word longer than %d characters was put back where a number is "
                          "read",
                          maxIntegerWord);
        return FALSE;
    }
    if (file == NULL)
        return TRUE;
    char word[maxIntegerWord + 1];
    int length = 0, c;
    while ((c = getc(file)) != EOF && !endsIntegerWord(c) && length <= maxIntegerWord)
        word[length++] = static_cast<char>(c);
    if (length <= maxIntegerWord) {
        if (c != EOF)
            ungetc(c, file);
        while (length > 0)
            ungetc(static_cast<unsigned char>(word[--length]), file);
        return TRUE;
    }
    while (c != EOF && !endsIntegerWord(c))
        c = getc(file);
    if (c != EOF)
        ungetc(c, file);
    SoReadError::post(in,
                      "\"%.*s...\" is longer than %d characters; a number, a boolean or a "
                      "pixel value cannot be read from it",
                      maxIntegerWord, word, maxIntegerWord);
    return FALSE;
}

} // namespace

SbBool SoInput::readInteger(int32_t &l) {
    typedef SbBool Function(SoInput *, int32_t &);
    static Function *toolkit = readIntegerGuard.original<Function>();
    if (!isBinary() &&
        !integerWordFits(this, backBufIndex >= 0, backBuf, fromBuffer() ? NULL : curFile->fp))
        return FALSE;
    return toolkit(this, l);
}

SbBool SoInput::readUnsignedInteger(uint32_t &l) {
    typedef SbBool Function(SoInput *, uint32_t &);
    static Function *toolkit = readUnsignedIntegerGuard.original<Function>();
    if (!isBinary() &&
        !integerWordFits(this, backBufIndex >= 0, backBuf, fromBuffer() ? NULL : curFile->fp))
        return FALSE;
    return toolkit(this, l);
}

// readHex skips blanks itself before it reads the word.
SbBool SoInput::readHex(uint32_t &l) {
    typedef SbBool Function(SoInput *, uint32_t &);
    static Function *toolkit = readHexGuard.original<Function>();
    if (backBufIndex < 0 && !fromBuffer())
        skipWhiteSpace();
    if (!isBinary() &&
        !integerWordFits(this, backBufIndex >= 0, backBuf, fromBuffer() ? NULL : curFile->fp))
        return FALSE;
    return toolkit(this, l);
}

void SoReadError::post(const SoInput *in, const char *formatString, ...) {
    typedef void Function(const SoInput *, const char *, ...);
    static Function *toolkit = postReadErrorGuard.original<Function>();
    char message[maxMessage + 4];
    va_list args;
    va_start(args, formatString);
    int length = vsnprintf(message, maxMessage + 1, formatString, args);
    va_end(args);
    if (length > maxMessage)
        strcpy(message + maxMessage, "...");
    toolkit(in, "%s", message);
}

// Only names of registered types (given with or without the "So" prefix, as
// the toolkit accepts them) reach the toolkit's lookup; any other name is an
// unknown type without a search for a shared object.
SoType SoType::fromName(SbName name) {
    typedef SoType Function(SbName);
    static Function *toolkit = fromNameGuard.original<Function>();
    const char *text = name.getString();
    void *type;
    if (nameDict == NULL || nameDict->find(reinterpret_cast<unsigned long>(text), type) ||
        (strncmp(text, "So", 2) == 0 && strlen(text) > 2 &&
         nameDict->find(reinterpret_cast<unsigned long>(SbName(text + 2).getString()), type)))
        return toolkit(name);
    return badType();
}

// The bytes left to read in a file: its size less what was read; the most a
// buffer can hold when the file's size cannot be known.
static size_t bytesLeftIn(FILE *file) {
    struct stat status;
    long at = ftell(file);
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || at < 0)
        return SIZE_MAX / 4;
    return status.st_size > at ? static_cast<size_t>(status.st_size - at) : 0;
}

// Looked at only when the buffer must grow, which it does a few times in a
// file: the values that fit it are read as they come.
SbBool SoInput::makeRoomInBuf(size_t nBytes) {
    typedef SbBool Function(SoInput *, size_t);
    static Function *toolkit = makeRoomGuard.original<Function>();
    if (nBytes >= tmpBufSize && tmpBuffer != NULL) {
        size_t left = fromBuffer()          ? freeBytesInBuf()
                      : curFile->fp != NULL ? bytesLeftIn(curFile->fp)
                                            : 0;
        if (nBytes > left)
            return FALSE;
    }
    return toolkit(this, nBytes);
}

SbBool SoInput::openFile(const char *fileName, SbBool okIfNotFound) {
    typedef SbBool Function(SoInput *, const char *, SbBool);
    static Function *toolkit = openFileGuard.original<Function>();
    int error = 0;
    SceneFileCheck::Opening opening = SceneFileCheck::opening(fileName, error);
    if (opening == SceneFileCheck::SPECIAL || opening == SceneFileCheck::REFUSED)
        return SceneFileCheck::checkBeforeOpening(fileName, false); // with the report
    return toolkit(this, fileName, okIfNotFound);
}

SbBool SoTexture2::readInstance(SoInput *in, unsigned short flags) {
    typedef SbBool Function(SoTexture2 *, SoInput *, unsigned short);
    static Function *toolkit = readTextureGuard.original<Function>();
    const SoInput *outer = readingTexture;
    readingTexture = in;
    SbBool ok = toolkit(this, in, flags);
    readingTexture = outer;
    return ok;
}

// An image file that cannot be read is reported here, with why, and stands
// for an empty image (as an empty name does), so that the toolkit adds no
// report of its own without the reason.
SbBool SoTexture2::readImage(const SbString &fname, int &w, int &h, int &nc,
                             unsigned char *&bytes) {
    typedef SbBool Function(const SbString &, int &, int &, int &, unsigned char *&);
    static Function *toolkit = readImageGuard.original<Function>();
    int error = 0;
    SceneFileCheck::Opening opening = SceneFileCheck::opening(fname.getString(), error);
    if (opening == SceneFileCheck::OPENS || opening == SceneFileCheck::MISSING)
        return toolkit(fname, w, h, nc, bytes);
    std::string why = opening == SceneFileCheck::FOLDER ? "is a folder"
                      : opening == SceneFileCheck::SPECIAL
                          ? "is no regular file (a pipe, a terminal or a device, which could keep "
                            "the program waiting)"
                          : std::string("cannot be read (") + strerror(error) + ")";
    const char *format = "the texture file \"%s\" %s; the texture is left out: name an image file";
    if (readingTexture != NULL)
        SoReadError::post(readingTexture, format, fname.getString(), why.c_str());
    else
        Diagnostics::error(format, fname.getString(), why.c_str());
    w = h = nc = 0;
    bytes = NULL;
    return TRUE;
}
