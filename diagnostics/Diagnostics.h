#ifndef TESSVANE_DIAGNOSTICS_H
#define TESSVANE_DIAGNOSTICS_H

// The one way out to the user. Every error, warning and progress line of the
// programs and of the runtime they link leaves through here:
//
//   PROGRAM: what is wrong and what to do               (an error)
//   PROGRAM: warning: what is wrong and what to do      (a warning)
//   FILE:LINE: what is wrong and what to do             (about a place in a scene)
//   FILE:LINE: warning: ...
//   FILE:LINE: note: ...                                (not a problem; not counted)
//   FILE: what is wrong                                 (about a whole file)
//
// A failed consistency check adds its condition text and the place of the
// check in the program after the sentence: "... (check failed: COND at
// RecursionInitAction.cpp:109)". Errors and warnings go to standard error and
// are counted; progress lines go to standard output and are not. The
// toolkit's own error messages are routed here too (routeToolkitErrors).

#include <string>

class Diagnostics {
public:
    // The prefix of messages that name no place, normally the program's name
    static void setProgram(const char *name);
    static const char *getProgram();

    // A problem, without or with the place in a scene file it is about (a
    // line of 0 names the whole file; an empty or NULL file names none)
    [[gnu::format(printf, 1, 2)]] static void error(const char *format, ...);
    [[gnu::format(printf, 1, 2)]] static void warning(const char *format, ...);
    [[gnu::format(printf, 3, 4)]] static void errorAt(const char *file, int line,
                                                      const char *format, ...);
    [[gnu::format(printf, 3, 4)]] static void warningAt(const char *file, int line,
                                                        const char *format, ...);

    // An error after which the program cannot go on: exits with `status`
    [[noreturn, gnu::format(printf, 2, 3)]] static void fatal(int status, const char *format, ...);

    // A line of the program's own output (progress), to standard output
    [[gnu::format(printf, 1, 2)]] static void progress(const char *format, ...);

    // A note on standard error, "PROGRAM: text", not counted as a problem
    // (progress of a program whose standard output may carry its result)
    [[gnu::format(printf, 1, 2)]] static void note(const char *format, ...);
    // The same about a place in a scene: "FILE:LINE: note: text" (what the
    // user asked for did something there worth knowing)
    [[gnu::format(printf, 3, 4)]] static void noteAt(const char *file, int line, const char *format,
                                                     ...);

    // A usage text on standard error, exactly as given
    [[gnu::format(printf, 1, 2)]] static void usage(const char *format, ...);

    // A consistency check that failed: the detail tells what went wrong in the
    // scene, the condition text and source place which check it was
    static void failedCheck(const char *condition, const char *sourceFile, int sourceLine,
                            const std::string &detail);
    // The same about a place in a scene file (none when `file` is empty)
    static void failedCheckAt(const char *file, int line, const char *condition,
                              const char *sourceFile, int sourceLine, const std::string &detail);
    // A check only a wrong call inside the program can fail: ends the process
    [[noreturn]] static void failedAssertion(const char *condition, const char *sourceFile,
                                             int sourceLine);

    // How many errors and warnings were reported since the start (or the last reset)
    static int getNumReported();
    static void resetCount();

    // Sends the toolkit's read, debug and memory errors through this channel;
    // a read error's "Occurred at line N in FILE" becomes the FILE:LINE prefix
    static void routeToolkitErrors();
};

// Tests a consistency check's condition; when it does not hold, reports it
// with `detail` (evaluated only then). Yields whether the condition holds.
#define RECURSION_CHECK(cond, detail)                                                              \
    ((cond) ? true : (Diagnostics::failedCheck(#cond, __FILE__, __LINE__, (detail)), false))

// The same for a check about a place in a scene file.
#define RECURSION_CHECK_AT(file, line, cond, detail)                                               \
    ((cond) ? true                                                                                 \
            : (Diagnostics::failedCheckAt((file), (line), #cond, __FILE__, __LINE__, (detail)),    \
               false))

// Stops the program when an internal condition does not hold.
#define RECURSION_ASSERT(cond)                                                                     \
    do {                                                                                           \
        if (!(cond))                                                                               \
            Diagnostics::failedAssertion(#cond, __FILE__, __LINE__);                               \
    } while (0)

#endif
