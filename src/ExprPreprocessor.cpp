/*
 * Rewrites an expression into the form an SoCalculator accepts and wires the engine to global
 * variable fields. parse copies the right-hand side into newExpr behind an output prefix,
 * replacing each non-reserved name with an input letter through enterId, which records the name,
 * letter and kind in the static tables. fitsEngine then checks the argument count of each call in
 * the rewritten text, and buildCalculator creates the variable fields and connects each one to its
 * input. All of this state is static and is reset by parse, so the steps run in that order for one
 * expression at a time, as rewriteAndBuild does.
 */
#include "ExprPreprocessor.h"

#include "Diagnostics.h"
#include "ExpressionGuards.h"
#include "RecursionCalculator.h"
#include "RecursionElement.h"
#include "RecursionSwitch.h"

#include <Inventor/SoDB.h>
#include <Inventor/engines/SoCalculator.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <cstdio>
#include <cstring>
#include <string>

// Parallel tables filled in order of first appearance: idTable[i] holds the name, substIdTable[i]
// its input letter and isVector[i] its kind. idCount counts the entries, and the two other counts
// track the letters used of each kind.
SbString ExpressionPreprocessor::idTable[maxId];
char ExpressionPreprocessor::substIdTable[maxId];
SbBool ExpressionPreprocessor::isVector[maxId];
int ExpressionPreprocessor::idCount;
int ExpressionPreprocessor::idCountScalar;
int ExpressionPreprocessor::idCountVector;
// newExpr is the rewritten text being built, lhs is the assigned name found by findRightHandSide,
// and overflow is set once a name could not get an input.
SbString ExpressionPreprocessor::newExpr;
SbString ExpressionPreprocessor::lhs;
SbBool ExpressionPreprocessor::overflow;

// Whole tokens equal to one of these words are copied unchanged instead of becoming inputs, so
// "cos" stays as it is while "cosx" becomes an input.
const char *const ExpressionPreprocessor::reserved[35] = {
    "MAXFLOAT", "MINFLOAT", "M_E",       "M_LOG2E", "M_LOG10E", "M_LN2",     "M_LN10",
    "M_PI",     "M_SQRT2",  "M_SQRT1_2", "cos",     "sin",      "tan",       "acos",
    "asin",     "atan",     "atan2",     "cosh",    "sinh",     "tanh",      "sqrt",
    "pow",      "exp",      "log",       "log10",   "ceil",     "floor",     "fabs",
    "fmod",     "rand",     "cross",     "dot",     "length",   "normalize", "vec3f"};

// ASCII only, whatever the locale says.
static bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
static bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns the index just past the first '=' and stores the text before it in lhs. For example,
// "x=a+1" gives lhs "x" and returns 2, while "=a" leaves lhs empty, which run then reports.
int ExpressionPreprocessor::findRightHandSide(SbString s) {
    const char *text = s.getString();
    const char *eq = strchr(text, '=');
    if (eq == NULL)
        return -1;
    // Only the first "=" counts; as part of "==" or "!=" it is a comparison.
    if (eq[1] == '=' || (eq > text && eq[-1] == '!'))
        return -1;
    int index = static_cast<int>(eq - text);
    lhs = index > 0 ? s.getSubString(0, index - 1) : SbString("");
    return index + 1;
}

// The expression being rewritten, for the reports.
static SbString currentExpression;

// Appends to whatever prefix the caller put in newExpr. For example, "y=xx+t" from index 2 behind
// "oa=" becomes "oa=a+b", with xx taking input a and t taking input b.
void ExpressionPreprocessor::parse(SbString s, int rhsStart) {
    idCount = idCountScalar = idCountVector = 0;
    overflow = FALSE;
    currentExpression = s;
    s += ";"; // end marker: closes an identifier standing at the very end
    const char *text = s.getString();
    int length = s.getLength();
    std::string out = newExpr.getString();
    bool inId = false;
    int idStart = 0;
    for (int i = rhsStart; i < length; i++) {
        char c = text[i];
        if (inId) {
            if (isAsciiLetter(c) || isAsciiDigit(c) || c == '_')
                continue;
            SbString id = s.getSubString(idStart, i - 1);
            if (isReserved(id)) {
                out += id.getString();
            } else {
                // enterId appends to newExpr, so the text in out is handed over before the call
                // and taken back after it.
                newExpr = out.c_str();
                enterId(id);
                out = newExpr.getString();
            }
            inId = false;
        } else if (isAsciiLetter(c)) {
            inId = true;
            idStart = i;
            continue;
        }
        // The character that ended an identifier falls through to this line as well, so the '+' in
        // "xx+t" is kept.
        out += c;
    }
    out.pop_back(); // the end marker
    newExpr = out.c_str();
}

// A name entered before gets its earlier letter again, so "t*t" becomes "a*a" and uses one input.
void ExpressionPreprocessor::enterId(SbString newId) {
    for (int i = 0; i < idCount; i++) {
        if (idTable[i] == newId) {
            char letter[2] = {substIdTable[i], 0};
            newExpr += letter;
            return;
        }
    }
    SbBool vector = isVectorId(newId);
    // The engine has eight inputs of each kind; a name beyond them is not
    // entered, and the expression is not wired (reported once).
    if (overflow)
        return;
    std::string detail = std::string("name \"") + newId.getString() +
                         "\" is one more than the engine's eight " +
                         (vector ? "vector" : "scalar") + " inputs in expression \"" +
                         currentExpression.getString() + "\"; it is left unwired";
    // A new name is refused once its kind has used maxIdVector or maxIdScalar letters. From then
    // on, overflow drops every further new name silently.
    if (vector ? !RECURSION_CHECK(idCountVector < maxIdVector, detail)
               : !RECURSION_CHECK(idCountScalar < maxIdScalar, detail)) {
        overflow = TRUE;
        return;
    }
    // The counters advance only here, so the letters of each kind run on from 'a' or 'A' in order
    // of first appearance.
    char letter = vector ? static_cast<char>('A' + idCountVector++)
                         : static_cast<char>('a' + idCountScalar++);
    substIdTable[idCount] = letter;
    isVector[idCount] = vector;
    idTable[idCount] = newId;
    idCount++;
    char text[2] = {letter, 0};
    newExpr += text;
}

SbBool ExpressionPreprocessor::isReserved(SbString token) {
    for (const char *word : reserved)
        if (token == word)
            return TRUE;
    return FALSE;
}

// A name ending in the digit 3, such as "pos3", is a vector. "pos" and the empty name are scalars.
SbBool ExpressionPreprocessor::isVectorId(SbString s) {
    int length = s.getLength();
    return length > 0 && s.getString()[length - 1] == '3';
}
// The engine's functions and the number of arguments each takes.
static int arity(const std::string &word) {
    // vec3f takes three arguments. A reserved constant such as M_PI gets 0 here and is never
    // checked as a call.
    static const char *const two[] = {"atan2", "pow", "fmod", "cross", "dot"};
    static const char *const one[] = {
        "cos", "sin", "tan",   "acos", "asin",  "atan", "cosh", "sinh",   "tanh",     "sqrt",
        "exp", "log", "log10", "ceil", "floor", "fabs", "rand", "length", "normalize"};
    if (word == "vec3f")
        return 3;
    for (const char *w : two)
        if (word == w)
            return 2;
    for (const char *w : one)
        if (word == w)
            return 1;
    return 0; // not a function
}

static bool isBlank(char c) {
    // Space, and the characters from tab to carriage return, which covers newline, vertical tab
    // and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Always returns FALSE, so a caller can return its result directly after the report.
static SbBool refuse(const char *condition, int line, const std::string &why) {
    Diagnostics::failedCheck(condition, __FILE__, line,
                             std::string("expression \"") + currentExpression.getString() + "\" " +
                                 why + "; it is left unwired");
    return FALSE;
}

// Only a word with a nonzero arity that is followed, after any blanks, by '(' is checked. Input
// letters and constants are passed over.
SbBool ExpressionPreprocessor::fitsEngine() {
    const std::string text = newExpr.getString();
    size_t n = text.size();
    for (size_t i = 0; i < n; i++) {
        if (!isAsciiLetter(text[i]))
            continue;
        size_t end = i;
        while (end < n && (isAsciiLetter(text[end]) || isAsciiDigit(text[end]) || text[end] == '_'))
            end++;
        std::string word = text.substr(i, end - i);
        // The scan resumes after the whole word, so "log10" is not read again as "og10". A call
        // nested in the arguments is checked later on its own.
        i = end - 1;
        int wanted = arity(word);
        size_t k = end;
        while (k < n && isBlank(text[k]))
            k++;
        if (wanted == 0 || k >= n || text[k] != '(')
            continue;
        // The arguments: top-level commas up to the matching parenthesis.
        int depth = 0, commas = 0;
        bool empty = true;
        // Stops at the first ')' at depth 0, which is the matching one. In "pow(a, fmod(b, c))"
        // the inner comma is at depth 1, so commas is 1 and given is 2.
        for (k++; k < n && (depth > 0 || text[k] != ')'); k++) {
            char c = text[k];
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            commas += depth == 0 && c == ',' ? 1 : 0;
            empty = empty && isBlank(c);
        }
        // An argument list of only blanks counts as none, so "rand()" gives 0 against an arity of
        // 1 and is refused.
        int given = empty ? 0 : commas + 1;
        if (k >= n)
            return refuse("call closed", __LINE__, "leaves the call of " + word + " open");
        if (given != wanted)
            return refuse("given == wanted", __LINE__,
                          "calls " + word + " with " + std::to_string(given) + " argument" +
                              (given == 1 ? "" : "s") + "; it takes " + std::to_string(wanted));
    }
    return TRUE;
}

// Whether the variable `name` may be of the kind wanted: absent, or of that
// kind. A name taken by a variable of the other kind is reported.
static bool kindFits(const SbString &name, SbBool vector, const SbString &expression) {
    SoType type = vector ? SoSFVec3f::getClassTypeId() : SoSFFloat::getClassTypeId();
    SoField *existing = SoDB::getGlobalField(SbName(name));
    return RECURSION_CHECK(existing == NULL || existing->getTypeId() == type,
                           std::string("variable \"") + name.getString() +
                               "\" already exists as a " + (vector ? "scalar" : "vector") +
                               "; expression \"" + expression.getString() + "\" is left unwired");
}

// The global field of a variable whose kind fits, created when absent.
static SoField *variableField(const SbString &name, SbBool vector) {
    SoType type = vector ? SoSFVec3f::getClassTypeId() : SoSFFloat::getClassTypeId();
    SbBool isNew = SoDB::getGlobalField(SbName(name)) == NULL;
    SoField *field = SoDB::createGlobalField(SbName(name), type);
    // The toolkit leaves a new field's value uninitialised: a variable starts at 0.
    if (isNew) {
        if (vector)
            static_cast<SoSFVec3f *>(field)->setValue(0, 0, 0);
        else
            static_cast<SoSFFloat *>(field)->setValue(0);
    }
    return field;
}

SoCalculator *ExpressionPreprocessor::buildCalculator() {
    // Every variable's kind first, so that a clash creates nothing.
    for (int i = 0; i < idCount; i++)
        if (!kindFits(idTable[i], isVector[i], currentExpression))
            return NULL;
    // Reached only after every kind fits. Each variable is created if absent and connected to the
    // input named by its letter, for example xx to input "a".
    SoCalculator *calc = new SoCalculator;
    for (int i = 0; i < idCount; i++) {
        SoField *field = variableField(idTable[i], isVector[i]);
        if (isVector[i])
            static_cast<SoSFVec3f *>(field)->setValue(0, 0, 0);
        else
            static_cast<SoSFFloat *>(field)->setValue(0);
        char inputName[2] = {substIdTable[i], 0};
        calc->getField(inputName)->connectFrom(field);
    }
    // ExpressionGuards is given the expression as it was written, not the rewritten text.
    calc->expression.setValue(newExpr);
    ExpressionGuards::describe(calc, currentExpression.getString());
    return calc;
}

// Rewrites `text` from `rhsStart` behind `prefix` and builds its engine; NULL
// (after a report, having created nothing) when the expression does not fit
// the engine or a variable, the target among them, clashes.
static SoCalculator *rewriteAndBuild(const SbString &text, int rhsStart, const char *prefix,
                                     const SbString *target = NULL, SbBool vector = FALSE) {
    // The prefix names the engine output that parse appends after, "oa=" for a scalar.
    ExpressionPreprocessor::newExpr = prefix;
    ExpressionPreprocessor::parse(text, rhsStart);
    // After an overflow the dropped name has no letter in newExpr, so the text is not tested
    // further.
    if (ExpressionPreprocessor::overflow || !ExpressionPreprocessor::fitsEngine())
        return NULL;
    // The target is checked here because run creates it only after the engine has been built.
    if (target != NULL && !kindFits(*target, vector, text))
        return NULL;
    return ExpressionPreprocessor::buildCalculator();
}

// Only an assignment is wired: text with no '=', or whose first '=' belongs to a comparison,
// returns with nothing made. A target such as "pos3" takes the vector output oA into value3, and
// "y" takes oa into value.
void ExpressionPreprocessor::run(RecursionCalculator *rc) {
    SbString text = rc->expression.getValue();
    int rhsStart = findRightHandSide(text);
    if (rhsStart < 0)
        return;
    if (!RECURSION_CHECK(lhs.getLength() > 0, std::string("expression \"") + text.getString() +
                                                  "\" assigns to an empty name; it is left "
                                                  "unwired"))
        return;
    SbString target = lhs;
    SbBool vector = isVectorId(target);
    SoCalculator *calc = rewriteAndBuild(text, rhsStart, vector ? "oA=" : "oa=", &target, vector);
    if (calc == NULL)
        return;
    // The target field is created only once the engine exists, so a refused expression leaves no
    // new variable.
    SoField *field = variableField(target, vector);
    rc->expressionField = target;
    if (vector)
        rc->value3.connectFrom(&calc->oA);
    else
        rc->value.connectFrom(&calc->oa);
    rc->field = field;
    RecursionElement::registerField(target, field);
}

// A switch's expression has no target: the whole text is the right-hand side, and its value
// reaches whichChild through output oa. An empty expression leaves whichChild unconnected.
void ExpressionPreprocessor::run(RecursionSwitch *rs) {
    SbString text = rs->expression.getValue();
    if (text.getLength() == 0)
        return;
    SoCalculator *calc = rewriteAndBuild(text, 0, "oa=");
    if (calc != NULL)
        rs->whichChild.connectFrom(&calc->oa);
}
