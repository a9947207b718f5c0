#ifndef TESSVANE_EXPRESSION_GUARDS_H
#define TESSVANE_EXPRESSION_GUARDS_H

#include <string>

class SoCalculator;

// The calculator engine evaluates "%" and a vector component "v[i]" without
// looking at the values: a divisor whose integer part is 0 ends the process
// (integer division by zero), an index outside 0..2 reads beside the vector.
// ExpressionGuards.cpp replaces those two evaluations: every value the engine
// computes correctly stays exactly as it is, a value that would crash is 0,
// and the first such value of each engine is reported with the expression
// the engine was named with here, at the place given with it.
namespace ExpressionGuards {
// Names `engine` by the expression as the scene wrote it and the place of its
// node in a scene file (none when `file` is empty), for the reports
void describe(const SoCalculator *engine, const std::string &expression, const std::string &file,
              int line);

// What the engine's own parser says of an expression in its language
// ("oa=a-1"): "" when it reads it, else why not. The engine itself says
// nothing: an expression it cannot read yields 0 at every evaluation.
std::string readingProblem(const char *engineExpression);
} // namespace ExpressionGuards

#endif
