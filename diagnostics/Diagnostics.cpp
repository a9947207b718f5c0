#include "diagnostics/Diagnostics.h"

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/errors/SoMemoryError.h>
#include <Inventor/errors/SoReadError.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *program = "tessvane";
int numReported = 0;

// The text as it may reach a terminal: the control bytes a scene file or a
// file name can carry (an escape sequence, a carriage return, a bell) would
// steer the terminal or hide the report, so they are shown as \xNN; line
// ends and tabs stay.
std::string printable(const char *text) {
    std::string shown;
    for (const char *c = text; *c != '\0'; c++) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += *c;
        }
    }
    return shown;
}

// Writes one whole message line to standard error: the lead ("PROGRAM" or
// "FILE:LINE"), the severity word if any, then the text. A problem is
// counted; a note is not.
void emit(const char *lead, const char *severity, const char *format, va_list args,
          bool problem = true) {
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    fprintf(stderr, "%s: %s%s\n", printable(lead).c_str(), severity, printable(text).c_str());
    fflush(stderr);
    if (problem)
        numReported++;
}

void emitAt(const char *file, int line, const char *severity, const char *format, va_list args,
            bool problem = true) {
    if (file == NULL || file[0] == '\0') { // a place not known: the program's prefix
        emit(program, severity, format, args, problem);
        return;
    }
    char lead[4200];
    if (line > 0)
        snprintf(lead, sizeof lead, "%s:%d", file, line);
    else
        snprintf(lead, sizeof lead, "%s", file);
    emit(lead, severity, format, args, problem);
}

// Only the file's own name is worth showing; the build directory is noise.
const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The toolkit's read errors read "Inventor read error: MESSAGE\n\tOccurred at
// line N in FILE"; they are reported as "FILE:N: MESSAGE". Other toolkit
// errors keep their own text after the program's prefix.
void toolkitError(const SoError *error, void *) {
    std::string text = error->getDebugString().getString();
    const char *readLead = "Inventor read error: ";
    const char *placeLead = "\n\tOccurred at line ";
    size_t place = text.rfind(placeLead);
    if (text.compare(0, strlen(readLead), readLead) == 0 && place != std::string::npos) {
        std::string message = text.substr(strlen(readLead), place - strlen(readLead));
        int line = 0;
        int consumed = 0;
        const char *rest = text.c_str() + place + strlen(placeLead);
        if (sscanf(rest, "%d in %n", &line, &consumed) == 1 && consumed > 0) {
            const char *file = rest + consumed;
            if (strncmp(file, "./", 2) == 0)
                file += 2;
            Diagnostics::errorAt(file, line, "%s", message.c_str());
            return;
        }
    }
    Diagnostics::error("%s", text.c_str());
}

} // namespace

void Diagnostics::setProgram(const char *name) {
    program = name;
}

const char *Diagnostics::getProgram() {
    return program;
}

// Runs `call` with `args`, the variable arguments after `format`.
#define WITH_ARGUMENTS(format, call)                                                               \
    do {                                                                                           \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        call;                                                                                      \
        va_end(args);                                                                              \
    } while (0)

void Diagnostics::error(const char *format, ...) {
    WITH_ARGUMENTS(format, emit(program, "", format, args));
}

void Diagnostics::warning(const char *format, ...) {
    WITH_ARGUMENTS(format, emit(program, "warning: ", format, args));
}

void Diagnostics::errorAt(const char *file, int line, const char *format, ...) {
    WITH_ARGUMENTS(format, emitAt(file, line, "", format, args));
}

void Diagnostics::warningAt(const char *file, int line, const char *format, ...) {
    WITH_ARGUMENTS(format, emitAt(file, line, "warning: ", format, args));
}

void Diagnostics::fatal(int status, const char *format, ...) {
    WITH_ARGUMENTS(format, emit(program, "", format, args));
    exit(status);
}

void Diagnostics::progress(const char *format, ...) {
    WITH_ARGUMENTS(format, vprintf(format, args));
    fflush(stdout);
}

void Diagnostics::note(const char *format, ...) {
    WITH_ARGUMENTS(format, emit(program, "", format, args, false));
}

void Diagnostics::noteAt(const char *file, int line, const char *format, ...) {
    WITH_ARGUMENTS(format, emitAt(file, line, "note: ", format, args, false));
}

void Diagnostics::usage(const char *format, ...) {
    WITH_ARGUMENTS(format, vfprintf(stderr, format, args));
    fflush(stderr);
}

void Diagnostics::failedCheck(const char *condition, const char *sourceFile, int sourceLine,
                              const std::string &detail) {
    error("%s (check failed: %s at %s:%d)", detail.c_str(), condition, baseName(sourceFile),
          sourceLine);
}

void Diagnostics::failedCheckAt(const char *file, int line, const char *condition,
                                const char *sourceFile, int sourceLine, const std::string &detail) {
    if (file == NULL || *file == '\0')
        return failedCheck(condition, sourceFile, sourceLine, detail);
    errorAt(file, line, "%s (check failed: %s at %s:%d)", detail.c_str(), condition,
            baseName(sourceFile), sourceLine);
}

void Diagnostics::failedAssertion(const char *condition, const char *sourceFile, int sourceLine) {
    failedCheck(condition, sourceFile, sourceLine, "internal error");
    abort();
}

int Diagnostics::getNumReported() {
    return numReported;
}

void Diagnostics::resetCount() {
    numReported = 0;
}

void Diagnostics::routeToolkitErrors() {
    SoError::setHandlerCallback(toolkitError, NULL);
    SoReadError::setHandlerCallback(toolkitError, NULL);
    SoDebugError::setHandlerCallback(toolkitError, NULL);
    SoMemoryError::setHandlerCallback(toolkitError, NULL);
}
