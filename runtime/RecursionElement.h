#ifndef TESSVANE_RECURSION_ELEMENT_H
#define TESSVANE_RECURSION_ELEMENT_H

#include <Inventor/SbString.h>
#include <Inventor/elements/SoReplacedElement.h>
#include <Inventor/elements/SoSubElement.h>
#include <cstdio>
#include <vector>

class SoField;

// The recursion variable registry and its per-level snapshot.
//
// The static data are the registry: every global field that an assignment in
// the loaded scene writes, with a reference count per slot. An instance is a
// traversal-state element that holds the values of all registered variables
// while a recursion separator traverses its children; `store` fills it and
// `retrieve` writes it back, which gives the variables call-stack behaviour.
class RecursionElement : public SoReplacedElement {
    SO_ELEMENT_HEADER(RecursionElement);

public:
    enum { maxRecursion = 256 }; // number of registry slots and snapshot rows

    static void initClass();
    virtual void init(SoState *state);

    // Snapshot traversal support
    static void store(SoState *state, SoNode *node);    // copy all variables into this level
    static void retrieve(SoState *state, SoNode *node); // write this level's copy back

    // Registry maintenance, from the set-up and tear-down traversals
    static void registerField(SbString fieldName, SoField *field);
    static void unregisterField(SoField *field);

    // Read-only view of the registry, for diagnostics and tests
    static int getCount() { return count; }
    static SoField *getField(int slot) { return backPointer[slot]; }
    static int getRefCount(int slot) { return refCounter[slot]; }
    static const SbString &getName(int slot) { return name[slot]; }
    static SbBool isVectorSlot(int slot) { return isVector[slot]; }
    static int findSlot(const SoField *field); // slot of a field, or -1

    // The values of all registered variables, three numbers a slot (a
    // scalar uses the first), and setting them again: each variable only
    // where it holds another value, compared bit for bit; values taken with
    // another registry (of another size) are left alone
    static std::vector<float> getValues();
    static void setValues(const std::vector<float> &values);
    // Whether the variables hold `values` (from getValues), bit for bit
    static bool holdsValues(const std::vector<float> &values);
    // A slot's value in this snapshot
    const float *getSaved(int slot) const { return &value[3 * slot]; }

private:
    virtual ~RecursionElement();

    // A slot's value into `row`, and `row` into the slot where it differs
    static void readSlot(int slot, float *row);
    static void writeSlot(int slot, const float *row);

    // The snapshot: three floats per registered slot (a scalar uses the
    // first), as many rows as there are registered variables, not
    // maxRecursion. Every recursion level has an instance of its own, so a
    // deep recursion pays for the variables it has, not for 256 of them.
    std::vector<float> value;

    static SoField *backPointer[maxRecursion];
    static SbBool isVector[maxRecursion];
    static int refCounter[maxRecursion];
    static SbString name[maxRecursion];
    static int count;
};

#endif
