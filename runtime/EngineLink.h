#ifndef TESSVANE_ENGINE_LINK_H
#define TESSVANE_ENGINE_LINK_H

#include <cstdint>
#include <vector>

class SoCalculator;
class SoEngine;
class SoEngineOutput;
class SoField;

// The calculator engine a node's field follows, evaluated by the node itself
// when the node is traversed.
//
// The set-up connects each engine's inputs from the recursion variables it
// reads and its output to the node's field (value, value3, whichChild), with
// the toolkit's converters between fields of different types. Left to the
// toolkit, every change of a variable notifies each engine that reads it,
// its converters and the node's field, and every read of the field evaluates
// the chain back to the variables: most of a traversal's time. A link keeps
// the connections as they are but takes the engine off the variables'
// notification: the node asks the link to update its field before it reads
// it, and the link gives the field the engine's result for the variables'
// values of that moment, evaluating the engine (through the same converters)
// only for values it has not evaluated before.
//
// That gives the field the value the toolkit would give it: an engine whose
// expression is a function of its inputs yields the same result for the same
// inputs, compared bit for bit. An expression that draws random numbers
// (rand) is not: the toolkit evaluates it again after every assignment of an
// input, even of the value it held, and every draw moves the process's
// sequence on. Its engine is left to the toolkit's notification, as before.
//
// Outside a traversal the field holds the result of the node's last visit.
class EngineLink {
public:
    EngineLink() = default;
    ~EngineLink();
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    // Links `target`, connected from `output` of `engine` (through a
    // converter where the types differ); an engine that draws random numbers,
    // or whose inputs are not all variables, stays unlinked
    void link(SoCalculator *engine, SoEngineOutput *output, SoField *target);

    // Makes the target hold the engine's result for the variables' values of
    // this moment
    void update() {
        if (engine != nullptr)
            updateTarget();
    }

    // Whether set-ups link the engines they wire: they do, unless a test
    // compares with the toolkit's own evaluation
    static void setLinking(bool on) { linking = on; }

    // Takes the variables that only linked engines read off the toolkit's
    // notification, and puts the others back on it: a change of the former
    // reaches no one who needs to know. Called when a scene's set-up has
    // made its connections.
    static void settleVariables();

private:
    // One connected input: the variable and the engine's field it feeds
    struct Input {
        const SoField *variable;
        SoField *field;
        bool vector;
    };
    enum TargetKind { SCALAR, VECTOR, INTEGER };
    enum { maxResults = 64 }; // results kept, by their inputs' values

    void updateTarget();
    bool readInputs(); // false when the variables hold what they held last time
    bool stillConnected() const;
    void evaluate();
    void writeTarget(const uint32_t *value);
    void readTarget(uint32_t *value) const;
    void forget();

    SoCalculator *engine = nullptr;
    SoEngineOutput *output = nullptr;
    SoField *target = nullptr;
    TargetKind kind = SCALAR;
    SoEngine *converter = nullptr;             // between output and target, if any
    SoEngineOutput *converterOutput = nullptr; // its output
    std::vector<Input> inputs;
    std::vector<uint32_t> now;  // the variables' values, bit for bit, one after another
    std::vector<uint32_t> last; // those at the last update
    bool updated = false;       // `last` holds values the target was updated for

    // The results computed so far, a table indexed by a hash of the inputs:
    // for each slot the inputs' values, then the target's value (3 words)
    std::vector<uint32_t> results;
    std::vector<bool> resultKept;

    static bool linking;
};

#endif
