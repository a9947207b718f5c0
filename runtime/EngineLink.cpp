#include "runtime/EngineLink.h"

#include <Inventor/SoLists.h>
#include <Inventor/engines/SoCalculator.h>
#include <Inventor/engines/SoFieldConverter.h>
#include <Inventor/fields/SoMFFloat.h>
#include <Inventor/fields/SoMFVec3f.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFInt32.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// An engine's evaluation, which the toolkit keeps for its own field reads
// (SoEngine::evaluateWrapper); SoEngine gives its subclasses the method.
struct EngineEvaluation : SoEngine {
    static void run(SoEngine *engine) {
        void (SoEngine::*evaluate)() = &EngineEvaluation::evaluate;
        (engine->*evaluate)();
    }
};

// The engine's output and the fields it writes, as the toolkit's own
// evaluation does it: the fields written into are kept from notifying.
void evaluateWriting(SoEngine *engine, const SoEngineOutput *output) {
    output->prepareToWrite();
    EngineEvaluation::run(engine);
    output->doneWriting();
}

bool drawsRandomNumbers(const SoCalculator *engine) {
    for (int i = 0; i < engine->expression.getNum(); i++)
        if (strstr(engine->expression[i].getString(), "rand") != nullptr)
            return true;
    return false;
}

// Every engine input that a link feeds, with its variable and the number of
// links feeding it (a field feeds one, but a link may be made anew before the
// old one goes). The inputs are only compared: an engine may be gone before
// its link learns of it.
struct LinkedInput {
    SoField *variable;
    int links;
};
std::unordered_map<const SoField *, LinkedInput> &linkedInputs() {
    static std::unordered_map<const SoField *, LinkedInput> inputs;
    return inputs;
}

// The variables settleVariables took off the notification
std::unordered_set<SoField *> &quietVariables() {
    static std::unordered_set<SoField *> variables;
    return variables;
}

} // namespace

bool EngineLink::linking = true;

EngineLink::~EngineLink() {
    forget();
}

void EngineLink::link(SoCalculator *newEngine, SoEngineOutput *newOutput, SoField *newTarget) {
    forget();
    if (!linking || drawsRandomNumbers(newEngine) || newOutput->getNumConnections() != 1)
        return;
    TargetKind newKind;
    if (newTarget->isOfType(SoSFFloat::getClassTypeId()))
        newKind = SCALAR;
    else if (newTarget->isOfType(SoSFVec3f::getClassTypeId()))
        newKind = VECTOR;
    else if (newTarget->isOfType(SoSFInt32::getClassTypeId()))
        newKind = INTEGER;
    else
        return;
    // The converter between the output and the target, if their types differ
    SoField *written = (*newOutput)[0];
    SoEngine *between = nullptr;
    SoEngineOutput *betweenOutput = nullptr;
    if (written != newTarget) {
        SoFieldContainer *container = written->getContainer();
        if (container == nullptr || !container->isOfType(SoFieldConverter::getClassTypeId()))
            return;
        // (its getOutput would make a new output: the one it has is asked for)
        SoEngineOutputList outputs;
        if (static_cast<SoEngine *>(container)->getOutputs(outputs) != 1)
            return;
        betweenOutput = outputs[0];
        if (betweenOutput->getNumConnections() != 1 || (*betweenOutput)[0] != newTarget)
            return;
        between = static_cast<SoEngine *>(container);
    }
    // Every connected input must follow a variable
    std::vector<Input> found;
    size_t words = 0;
    SoFieldList fields;
    newEngine->getFields(fields);
    for (int i = 0; i < fields.getLength(); i++) {
        SoField *field = fields[i];
        if (!field->isConnected())
            continue;
        SoField *variable = nullptr;
        if (!field->getConnectedField(variable))
            return;
        bool vector = field->isOfType(SoMFVec3f::getClassTypeId());
        SoType wanted = vector ? SoSFVec3f::getClassTypeId() : SoSFFloat::getClassTypeId();
        if ((!vector && !field->isOfType(SoMFFloat::getClassTypeId())) ||
            variable->getTypeId() != wanted)
            return;
        found.push_back({variable, field, vector});
        words += vector ? 3 : 1;
    }
    // Held while linked: another connection of the target releases them, and
    // the link must still be able to see that it did
    newEngine->ref();
    if (between != nullptr)
        between->ref();
    engine = newEngine;
    output = newOutput;
    target = newTarget;
    kind = newKind;
    converter = between;
    converterOutput = betweenOutput;
    inputs.swap(found);
    now.assign(words, 0);
    last.assign(words, 0);
    updated = false;
    results.clear();
    resultKept.clear();
    // The variables' changes no longer reach the engine: the link evaluates it.
    for (Input &input : inputs) {
        input.field->enableNotify(FALSE);
        LinkedInput &linked = linkedInputs()[input.field];
        linked.variable = const_cast<SoField *>(input.variable);
        linked.links++;
    }
}

// Lets go of the engine and its converter: a target connected anew has
// released them, and they go now.
void EngineLink::forget() {
    for (Input &input : inputs) {
        auto known = linkedInputs().find(input.field);
        if (known != linkedInputs().end() && --known->second.links == 0)
            linkedInputs().erase(known);
    }
    inputs.clear();
    if (converter != nullptr)
        converter->unref();
    if (engine != nullptr)
        engine->unref();
    engine = nullptr;
    converter = nullptr;
}

bool EngineLink::readInputs() {
    uint32_t *word = now.data();
    for (const Input &input : inputs) {
        if (input.vector) {
            memcpy(word, static_cast<const SoSFVec3f *>(input.variable)->getValue().getValue(),
                   3 * sizeof(float));
            word += 3;
        } else {
            float value = static_cast<const SoSFFloat *>(input.variable)->getValue();
            memcpy(word++, &value, sizeof(float));
        }
    }
    bool same = updated;
    for (size_t i = 0; same && i < now.size(); i++)
        same = now[i] == last[i];
    if (same)
        return false;
    last = now;
    updated = true;
    return true;
}

// Something else may have connected the target since: the toolkit's
// connection then decides alone.
bool EngineLink::stillConnected() const {
    const SoEngineOutput *writer = converter != nullptr ? converterOutput : output;
    return writer->getNumConnections() == 1 && (*writer)[0] == target;
}

// The engine's inputs as its converters would set them, then the engine and
// the converter to the target, each as the toolkit evaluates it.
void EngineLink::evaluate() {
    const uint32_t *word = now.data();
    for (Input &input : inputs) {
        float value[3];
        memcpy(value, word, (input.vector ? 3 : 1) * sizeof(float));
        if (input.vector)
            static_cast<SoMFVec3f *>(input.field)->setValue(value);
        else
            static_cast<SoMFFloat *>(input.field)->setValue(value[0]);
        word += input.vector ? 3 : 1;
    }
    evaluateWriting(engine, output);
    if (converter != nullptr)
        evaluateWriting(converter, converterOutput);
}

void EngineLink::readTarget(uint32_t *value) const {
    switch (kind) {
    case SCALAR: {
        float f = static_cast<const SoSFFloat *>(target)->getValue();
        memcpy(value, &f, sizeof(float));
        break;
    }
    case VECTOR:
        memcpy(value, static_cast<const SoSFVec3f *>(target)->getValue().getValue(),
               3 * sizeof(float));
        break;
    case INTEGER: {
        int32_t i = static_cast<const SoSFInt32 *>(target)->getValue();
        memcpy(value, &i, sizeof(int32_t));
        break;
    }
    }
}

// The target set as the engine (or its converter) sets it, without notifying
void EngineLink::writeTarget(const uint32_t *value) {
    const SoEngineOutput *writer = converter != nullptr ? converterOutput : output;
    writer->prepareToWrite();
    switch (kind) {
    case SCALAR: {
        float f;
        memcpy(&f, value, sizeof(float));
        static_cast<SoSFFloat *>(target)->setValue(f);
        break;
    }
    case VECTOR: {
        float v[3];
        memcpy(v, value, sizeof(v));
        static_cast<SoSFVec3f *>(target)->setValue(v);
        break;
    }
    case INTEGER: {
        int32_t i;
        memcpy(&i, value, sizeof(int32_t));
        static_cast<SoSFInt32 *>(target)->setValue(i);
        break;
    }
    }
    writer->doneWriting();
}

void EngineLink::updateTarget() {
    if (!readInputs())
        return; // the target holds the engine's result for these values
    if (!stillConnected()) {
        forget();
        return;
    }
    // The slot of these inputs in the table of results
    size_t words = now.size();
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t word : now)
        hash = (hash ^ word) * 1099511628211ull;
    size_t slot = (hash ^ (hash >> 32)) & (maxResults - 1);
    uint32_t *kept = nullptr;
    if (!resultKept.empty()) {
        kept = &results[slot * (words + 3)];
        if (resultKept[slot] && memcmp(kept, now.data(), words * sizeof(uint32_t)) == 0) {
            writeTarget(kept + words);
            return;
        }
    } else if (words > 0) {
        results.assign(maxResults * (words + 3), 0);
        resultKept.assign(maxResults, false);
        kept = &results[slot * (words + 3)];
    }
    evaluate();
    if (kept != nullptr) {
        memcpy(kept, now.data(), words * sizeof(uint32_t));
        readTarget(kept + words);
        resultKept[slot] = true;
    }
}

void EngineLink::settleVariables() {
    // The variables linked engines read, and those left quiet before
    std::unordered_set<SoField *> candidates = quietVariables();
    for (const auto &input : linkedInputs())
        candidates.insert(input.second.variable);
    quietVariables().clear();
    for (SoField *variable : candidates) {
        SoFieldList readers;
        variable->getForwardConnections(readers);
        bool quiet = true;
        for (int i = 0; i < readers.getLength() && quiet; i++)
            quiet = linkedInputs().count(readers[i]) > 0;
        if (quiet) {
            variable->enableNotify(FALSE);
            quietVariables().insert(variable);
        } else if (!variable->isNotifyEnabled()) {
            // Back on: whoever reads it now learns of its value
            variable->enableNotify(TRUE);
            variable->touch();
        }
    }
}
