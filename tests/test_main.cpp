#include "runtime/Recursion.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/nodekits/SoNodeKit.h>
#include <gtest/gtest.h>

// The tests run on the large stack the programs run on.
static int run(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    SoDB::init();
    SoNodeKit::init();
    SoInteraction::init();
    initRecursionClasses();
    return RUN_ALL_TESTS();
}

int main(int argc, char **argv) {
    return runOnLargeStack(run, argc, argv);
}
