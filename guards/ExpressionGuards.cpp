// Guards for the calculator engine's evaluation (see ExpressionGuards.h).
// The engine's expression classes are internal to the toolkit; the
// declarations below repeat the part of their layout the guards use: the
// virtual functions in the toolkit's order, the type and the two operands of
// a binary operation.

#include "guards/ExpressionGuards.h"

#include "diagnostics/Diagnostics.h"
#include "guards/ToolkitGuard.h"

#include <Inventor/SbLinear.h>
#include <Inventor/engines/SoCalculator.h>
#include <climits>
#include <map>

class SoCalcExpr {
public:
    enum Type { FLOAT, VEC3F };
    Type type;
    virtual ~SoCalcExpr();
    // Set by the parser when operands are of kinds an operation cannot take
    static SbBool error;
    // How the parser finds an input's storage, set by an engine before it parses
    static float *(*lookupFloatField)(void *data, const char *name);
    static SbVec3f *(*lookupVec3fField)(void *data, const char *name);
    static void *data;
    virtual void print(int level);
    virtual float getFloat();
    virtual SbVec3f getVec3f();
    virtual float setFloat(float v);
    virtual SbVec3f setVec3f(const SbVec3f &v);
    virtual void eval();
};

class SoCalcBinaryOp : public SoCalcExpr {
public:
    void print(int level) override;
    SoCalcExpr *a, *b;
};

class SoCalcMod : public SoCalcBinaryOp {
public:
    float getFloat() override;
};

class SoCalcIndex : public SoCalcBinaryOp {
public:
    float getFloat() override;
};

// The engine's parser: appends one expression per assignment to the list (a
// pointer list) and returns the parser's status, 0 when it read everything.
class SoCalcExprList;
SbBool SoCalcParse(SoCalcExprList *list, const char *text);

namespace {

const ToolkitGuard evaluateGuard("_ZN12SoCalculator8evaluateEv");
const ToolkitGuard modGuard("_ZN9SoCalcMod8getFloatEv");
const ToolkitGuard indexGuard("_ZN11SoCalcIndex8getFloatEv");

struct EngineState {
    std::string expression; // as the scene wrote it
    std::string file;       // the place of its node, if known
    int line = 0;
    bool reported = false;
};
std::map<const SoCalculator *, EngineState> engines;

// The engine being evaluated (evaluations do not nest: an engine reads its
// inputs' values before it evaluates)
const SoCalculator *current = nullptr;

// The engine's (int) conversion as the processor does it: a value that is not
// a number or out of the int range becomes INT_MIN.
int truncated(float f) {
    return f >= -2147483648.0f && f < 2147483648.0f ? static_cast<int>(f) : INT_MIN;
}

// Reports the first value of the current engine that would crash, and
// yields the value the expression gets instead.
float refused(const char *what, float operand) {
    static EngineState outside; // an evaluation not started by an engine
    EngineState &state = current != nullptr ? engines[current] : outside;
    if (state.reported)
        return 0;
    state.reported = true;
    std::string expression = state.expression;
    // An engine of the scene file itself is named by its own expressions
    for (int i = 0;
         state.expression.empty() && current != nullptr && i < current->expression.getNum(); i++)
        expression += std::string(i > 0 ? "; " : "") + current->expression[i].getString();
    Diagnostics::warningAt(state.file.c_str(), state.line,
                           "expression \"%s\" %s (%g); it yields 0 there (reported once)",
                           expression.c_str(), what, operand);
    return 0;
}

} // namespace

// Storage for the inputs a parse looks up: the values are never evaluated.
static float *scratchFloat(void *, const char *) {
    static float value;
    return &value;
}
static SbVec3f *scratchVec3f(void *, const char *) {
    static SbVec3f value;
    return &value;
}

std::string ExpressionGuards::readingProblem(const char *engineExpression) {
    // The lookups are those of the engine that parsed last, which may be gone.
    auto *lookupFloat = SoCalcExpr::lookupFloatField;
    auto *lookupVec3f = SoCalcExpr::lookupVec3fField;
    void *data = SoCalcExpr::data;
    SoCalcExpr::lookupFloatField = scratchFloat;
    SoCalcExpr::lookupVec3fField = scratchVec3f;
    SoCalcExpr::data = nullptr;
    SoCalcExpr::error = FALSE;
    SbPList parsed;
    int status = SoCalcParse(reinterpret_cast<SoCalcExprList *>(&parsed), engineExpression);
    bool mixed = SoCalcExpr::error;
    for (int i = 0; i < parsed.getLength(); i++)
        delete static_cast<SoCalcExpr *>(parsed[i]);
    SoCalcExpr::lookupFloatField = lookupFloat;
    SoCalcExpr::lookupVec3fField = lookupVec3f;
    SoCalcExpr::data = data;
    SoCalcExpr::error = FALSE;
    if (status != 0)
        return "is not in the engine's language (a syntax error)";
    if (mixed)
        return "combines a vector and a scalar where the engine cannot (an assignment to a "
               "variable of the other kind, or an operation on mixed kinds)";
    return "";
}

void ExpressionGuards::describe(const SoCalculator *engine, const std::string &expression,
                                const std::string &file, int line) {
    engines[engine] = EngineState{expression, file, line, false};
}

void SoCalculator::evaluate() {
    static auto *toolkit = evaluateGuard.original<void(SoCalculator *)>();
    const SoCalculator *outer = current;
    current = this;
    toolkit(this);
    current = outer;
}

// (int) a % (int) b: the processor traps on a divisor of 0 and on
// INT_MIN % -1 (whose remainder is 0).
float SoCalcMod::getFloat() {
    int dividend = truncated(a->getFloat());
    float divisor = b->getFloat();
    int d = truncated(divisor);
    if (d == 0)
        return refused("takes % of a divisor whose integer part is 0", divisor);
    if (d == -1)
        return 0;
    return static_cast<float>(dividend % d);
}

// v[(int) i]: only components 0, 1 and 2 exist.
float SoCalcIndex::getFloat() {
    SbVec3f vector = a->getVec3f();
    float index = b->getFloat();
    int i = truncated(index);
    if (i < 0 || i > 2)
        return refused("takes a vector component outside 0..2", index);
    return vector[i];
}
