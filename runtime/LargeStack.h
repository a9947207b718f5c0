#ifndef TESSVANE_LARGE_STACK_H
#define TESSVANE_LARGE_STACK_H

// Runs body(argc, argv) on a thread with a stack of 256 MiB of its own
// (or the most the system grants, halving down to 32 MiB; the calling thread's
// own stack when it grants none) while the calling thread waits, and returns
// body's status. The program stays single-threaded in effect. A traversal's
// runaway limit comes from the stack it runs on, so a program calls this
// from main() with all of its work, to allow recursions over 100,000 levels
// deep: `return runOnLargeStack(run, argc, argv);`.
int runOnLargeStack(int (*body)(int, char **), int argc, char **argv);

#endif
