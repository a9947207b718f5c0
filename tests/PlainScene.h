#ifndef TESSVANE_PLAIN_SCENE_H
#define TESSVANE_PLAIN_SCENE_H

// For the test programs that use the toolkit alone, without any of the
// program's code: the toolkit started and a scene file read, its root
// referenced. Ends the program with status 2 on a wrong argument count
// (after `usage`), and 1 when the file cannot be read.

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <cstdio>
#include <cstdlib>

inline SoSeparator *readPlainScene(int argc, char **argv, int wantedArgc, const char *usage) {
    if (argc != wantedArgc) {
        fprintf(stderr, "%s\n", usage);
        exit(2);
    }
    SoDB::init();
    SoInput in;
    if (!in.openFile(argv[1]))
        exit(1);
    SoSeparator *root = SoDB::readAll(&in);
    if (root == NULL)
        exit(1);
    root->ref();
    return root;
}

#endif
