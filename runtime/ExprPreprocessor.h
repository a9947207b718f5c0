#ifndef TESSVANE_EXPR_PREPROCESSOR_H
#define TESSVANE_EXPR_PREPROCESSOR_H

#include <Inventor/SbString.h>
#include <string>

class RecursionCalculator;
class SoNode;
class RecursionSwitch;
class SoCalculator;

// Rewrites expressions over named recursion variables into the language of
// the toolkit's calculator engine, and wires one engine per calculator or
// switch node to the variables. Every name on a right-hand side gets an input
// letter: scalars a..h, vectors A..H (a name ending in "3" is a vector), in
// order of first appearance. All state is static; one expression is rewritten
// at a time, during the set-up traversal.
class ExpressionPreprocessor {
public:
    enum { maxIdScalar = 8, maxIdVector = 8, maxId = maxIdScalar + maxIdVector };

    static SbString idTable[maxId];        // distinct names of the current right-hand side
    static char substIdTable[maxId];       // the input letter given to each name
    static SbBool isVector[maxId];         // whether each name is a vector variable
    static int idCount;                    // valid entries in the three tables
    static int idCountScalar;              // scalar names entered so far
    static int idCountVector;              // vector names entered so far
    static SbString newExpr;               // the rewritten expression under construction
    static SbString lhs;                   // target of the last assignment found
    static const char *const reserved[35]; // words of the engine's language

    static SbBool overflow; // the last parse met a name beyond the engine's inputs

    // Rewriting
    static int findRightHandSide(SbString s); // index of the right-hand side, or -1
    static void parse(SbString s, int rhsStart);
    static void enterId(SbString newId);
    static SbBool isReserved(SbString token);
    static char letterOf(const SbString &newId); // enters a name; its letter
    static SbBool isVectorId(SbString s);

    // Writes the state of the last rewrite to standard output: the target,
    // the rewritten expression, the counts and one line per name
    static void print();

    // Whether the engine can take the rewritten expression: every call of one
    // of its functions has the function's number of arguments. The engine
    // reads arguments that are not there when given too few (no value makes
    // such a call valid), so an expression failing this is reported and left
    // unwired. A "%" or a vector component that would crash for some values
    // is caught where the engine evaluates it (guards/ExpressionGuards.h).
    static SbBool fitsEngine();

    // Wiring
    static SoCalculator *buildCalculator(); // NULL when a variable has the wrong type
    static void run(RecursionCalculator *rc);
    static void run(RecursionSwitch *rs);

    // The check that every variable a scene reads is assigned in it: the
    // set-up of a scene begins with beginScene, notes what other nodes read
    // and assign, and ends with reportUnassigned
    static void beginScene();
    static void noteAssigned(const SbString &name);
    static void noteRead(const SoNode *node, const SbString &name);
    static void reportUnassigned();

    // Variables of one kind used as the other: a clash over one variable has
    // one cause (the name given the other kind first), reported once. The
    // set-up notes the node that made each variable (gave it its kind).
    static void noteMade(const SbString &name, const SoNode *node);
    // True the first time a clash over `name` is noted: the caller reports it
    static bool noteClash(const SbString &name);
    // Reports `problem` at `node` the first time a clash over `name` comes,
    // followed by why: that a random node made the variable a scalar, else
    // `hint`
    static void reportClash(const SoNode *node, const SbString &name, const std::string &problem,
                            const std::string &hint);
};

#endif
