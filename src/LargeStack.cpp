#include "Recursion.h"

#include <cstddef>
#include <pthread.h>

namespace {

// What the large-stack thread runs, and the status it returns.
struct Work {
    int (*body)(int, char **);
    int argc;
    char **argv;
    int status;
};

void *runWork(void *arg) {
    Work *work = static_cast<Work *>(arg);
    work->status = work->body(work->argc, work->argv);
    return NULL;
}

// The stack asked for first: address space only, since the system gives a
// page memory when it is first touched. A level takes at most about 1.2 KB
// of stack (rendering, picking) and, with the state it saves, about 4 KB of
// memory in all, so this allows over 200,000 levels in every action while a
// runaway recursion, which uses the whole stack, stays near 1.5 GB. Where the
// system refuses so much (strict overcommit, a limit on the address space),
// half of it is asked for, down to the smallest size worth a thread.
const size_t largestStack = (size_t)256 << 20;
const size_t smallestStack = (size_t)32 << 20;

} // namespace

int runOnLargeStack(int (*body)(int, char **), int argc, char **argv) {
    Work work = {body, argc, argv, 0};
    for (size_t size = largestStack; size >= smallestStack; size /= 2) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            break;
        pthread_t thread;
        bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                       pthread_create(&thread, &attr, runWork, &work) == 0;
        pthread_attr_destroy(&attr);
        if (started) {
            // This thread only waits: the body's thread is the only one that
            // works, and an exit() there ends the whole process as before.
            pthread_join(thread, NULL);
            return work.status;
        }
    }
    return body(argc, argv); // no thread could be made: the first thread's stack
}
