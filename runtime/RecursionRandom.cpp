/*
 * Holds the run seed, saves and restores the process-wide 48-bit generator's state, and binds each
 * random node to a scalar global field. setField must run before doAction can draw, because until
 * then field is NULL and a visit does nothing. Each draw first reseeds as the node's seed asks,
 * then stores drand48's next number in the variable.
 */
#include "runtime/RecursionRandom.h"

#include "runtime/RecursionSubNode.h"

#include "diagnostics/Diagnostics.h"
#include "runtime/ExprPreprocessor.h"
#include "runtime/RecursionLocation.h"

#include <Inventor/SoDB.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

SO_NODE_SOURCE(RecursionRandom);

bool RecursionRandom::runSeedGiven = false;
long RecursionRandom::runSeed = 0;

void RecursionRandom::setRunSeed(long seed) {
    runSeedGiven = true;
    runSeed = seed;
}

void RecursionRandom::reseedRun() {
    if (runSeedGiven)
        srand48(runSeed);
}

RandomNumbersKept::RandomNumbersKept() {
    unsigned short probe[3] = {0, 0, 0};
    const unsigned short *now = seed48(probe); // hands back the state it replaced
    // The buffer seed48 hands back is overwritten by its next call, so it is copied before the
    // saved state goes back in.
    std::copy(now, now + 3, state);
    seed48(state);
}

RandomNumbersKept::~RandomNumbersKept() {
    seed48(state);
}

void RecursionRandom::initClass() {
    SO_NODE_INIT_CLASS(RecursionRandom, SoNode, "Node");
}

RecursionRandom::RecursionRandom() : field(NULL) {
    SO_NODE_CONSTRUCTOR(RecursionRandom);
    SO_NODE_ADD_FIELD(expression, (""));
    SO_NODE_ADD_FIELD(seed, (0));
}

RECURSION_LOCATED_SOURCE(RecursionRandom, SoNode)

void RecursionRandom::setField() {
    SbString text = expression.getValue();
    SoField *existing = SoDB::getGlobalField(SbName(text));
    // A vector variable of that name leaves the node unbound.
    if (existing != NULL && existing->getTypeId() != SoSFFloat::getClassTypeId()) {
        // The name is the cause of every clash over it: reported here, once
        field = NULL;
        ExpressionPreprocessor::noteClash(text);
        Diagnostics::errorAt(RecursionLocation::getFile(this), RecursionLocation::getLine(this),
                             "%s: variable \"%s\" already exists as a vector; the node draws "
                             "nothing: give it a name that does not end in 3 (a random number is "
                             "a scalar)",
                             RecursionLocation::describe(this).c_str(), text.getString());
        return;
    }
    field = static_cast<SoSFFloat *>(
        SoDB::createGlobalField(SbName(text), SoSFFloat::getClassTypeId()));
    // Only a variable this call created is zeroed and noted as made here, and one that already
    // existed keeps its value.
    if (field != NULL && existing == NULL) { // the toolkit leaves a new field's value uninitialised
        field->setValue(0);
        ExpressionPreprocessor::noteMade(text, this);
    }
}

// Truncation toward zero into the signed 32-bit range; values beyond it are
// clamped to its ends and NaN counts as 0.
static int32_t truncateSeed(float v) {
    if (std::isnan(v))
        return 0;
    // As a float, 2147483647.0f is 2^31, so every value that passes both tests fits the cast.
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void RecursionRandom::doAction(SoAction *) {
    if (field == NULL) // unbound: draws nothing
        return;
    int32_t s = truncateSeed(seed.getValue());
    // A variable holding 0.73 truncates to 0, so no reseed follows and the sequence runs on.
    if (s == -1)
        s = truncateSeed(field->getValue());
    // A fixed seed such as 5 reseeds at every visit, so the draw is the same each time.
    if (s != 0)
        srand48(s);
    field->setValue(static_cast<float>(drand48()));
}

RECURSION_EVERY_ACTION_SOURCE(RecursionRandom)
