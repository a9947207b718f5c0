#ifndef TESSVANE_RECURSION_RANDOM_H
#define TESSVANE_RECURSION_RANDOM_H

#include "runtime/RecursionSubNode.h"

#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoNode.h>

// Writes a pseudo-random number in [0, 1] into a scalar recursion variable at
// every visit, from the process-wide 48-bit generator. `seed` decides the
// reseeding before each draw: 0 draws the next number of the running
// sequence, -1 reseeds with the variable's own value, anything else reseeds
// with the seed itself, so that the node draws the same number every time.
class RecursionRandom : public SoNode {
    SO_NODE_HEADER(RecursionRandom);

public:
    SoSFString expression; // name of the scalar variable that receives the numbers
    SoSFFloat seed;        // reseeding rule: 0 none, -1 from the variable, else this value

    SoSFFloat *field; // the variable, once the set-up has bound the node (NULL before)

    static void initClass();
    RecursionRandom();

    // Binds the node to its variable, creating it when absent
    void setField();

    // The seed of a run (--seed N): a program calls reseedRun before each
    // traversal whose draws are to be one variation, the same in every
    // picture, frame, tile and export of that N. Without a run seed
    // reseedRun does nothing and the numbers run on.
    static void setRunSeed(long seed);
    static bool hasRunSeed() { return runSeedGiven; }
    static long getRunSeed() { return runSeed; }
    static void reseedRun();

    // Draw: reseed as `seed` says and store the next number in the variable
    virtual void doAction(SoAction *action);

protected:
    // Reading: remembers where the node stands in its file
    RECURSION_LOCATED_HEADER();

    // Every traversal draws
    RECURSION_EVERY_ACTION_HEADER();

private:
    virtual ~RecursionRandom();

    static bool runSeedGiven;
    static long runSeed;
};

// Keeps the process-wide generator's state while it lives and puts it back
// at its end: a traversal made only to look at a scene (a check before a
// picture) leaves the numbers that the picture then draws as they were.
class RandomNumbersKept {
public:
    RandomNumbersKept();
    ~RandomNumbersKept();
    RandomNumbersKept(const RandomNumbersKept &) = delete;
    RandomNumbersKept &operator=(const RandomNumbersKept &) = delete;

private:
    unsigned short state[3];
};

#endif
