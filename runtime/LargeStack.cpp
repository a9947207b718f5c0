#include "runtime/LargeStack.h"

#include <alloca.h>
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

// Takes the pages of the calling thread's stack down to `bytes` below here.
// The first thread's stack grows as deeper calls touch it, and each growth
// needs address space: under a limit on it (ulimit -v), once the heap has
// taken the rest, the next growth ends the program on a fault, where running
// out of heap would have been an exception the program reports. Taken here,
// the pages stay the stack's.
__attribute__((noinline)) void takeStack(size_t bytes) {
    volatile char *pages = static_cast<volatile char *>(alloca(bytes));
    for (size_t i = 0; i < bytes; i += 4096)
        pages[i] = 0;
}

// The first thread's stack as the recursion budget sees it, less what the
// program has used of it and a margin; at most 64 MiB.
size_t firstStackToTake() {
    pthread_attr_t attr;
    size_t size = 0;
    void *low = NULL;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    const size_t margin = (size_t)1 << 20, most = (size_t)64 << 20;
    if (size <= 2 * margin)
        return 0;
    return size - 2 * margin < most ? size - 2 * margin : most;
}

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
    // No thread could be made: the first thread's stack, taken whole now
    takeStack(firstStackToTake());
    return body(argc, argv);
}
