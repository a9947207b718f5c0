#include "runtime/LargeStack.h"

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
// page memory when it is first touched. A traversal may nest one recursion
// level per 2 KB of it (the heaviest take about 1.2 KB), 114,688 levels, and
// a level costs about 1.3 KB of memory in all, so even a runaway recursion,
// which uses the whole budget, stays near 300 MB. Where the system refuses
// so much (strict overcommit, a limit on the address space), half of it is
// asked for, down to the smallest size worth a thread.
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
            // works, and a program ending there ends the whole process as before.
            pthread_join(thread, NULL);
            return work.status;
        }
    }
    return body(argc, argv); // no thread could be made: the first thread's stack
}
