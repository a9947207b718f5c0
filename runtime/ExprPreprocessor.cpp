#include "runtime/ExprPreprocessor.h"

#include "diagnostics/Diagnostics.h"
#include "guards/ExpressionGuards.h"
#include "runtime/RecursionCalculator.h"
#include "runtime/RecursionElement.h"
#include "runtime/RecursionLocation.h"
#include "runtime/RecursionRandom.h"
#include "runtime/RecursionSwitch.h"

#include <Inventor/SoDB.h>
#include <Inventor/engines/SoCalculator.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

SbString ExpressionPreprocessor::idTable[maxId];
char ExpressionPreprocessor::substIdTable[maxId];
SbBool ExpressionPreprocessor::isVector[maxId];
int ExpressionPreprocessor::idCount;
int ExpressionPreprocessor::idCountScalar;
int ExpressionPreprocessor::idCountVector;
SbString ExpressionPreprocessor::newExpr;
SbString ExpressionPreprocessor::lhs;
SbBool ExpressionPreprocessor::overflow;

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

// The expression being rewritten and the node it belongs to, for the reports.
static SbString currentExpression;
static const SoNode *currentNode;

// A mistake in the current node's expression that leaves it unwired: an error
// at the node's place, naming the node.
static void refuseAtNode(const std::string &problem) {
    std::string node = currentNode != NULL ? RecursionLocation::describe(currentNode) + ": " : "";
    const char *file = currentNode != NULL ? RecursionLocation::getFile(currentNode) : "";
    int line = currentNode != NULL ? RecursionLocation::getLine(currentNode) : 0;
    Diagnostics::errorAt(file, line, "%s%s", node.c_str(), problem.c_str());
}

// A mistake in the current node's expression that leaves what is drawn as it
// is: a warning at the node's place, naming the node and the expression.
static void warnAboutExpression(const std::string &problem) {
    std::string node = currentNode != NULL ? RecursionLocation::describe(currentNode) + ": " : "";
    const char *file = currentNode != NULL ? RecursionLocation::getFile(currentNode) : "";
    std::string text = node + "expression \"" + currentExpression.getString() + "\" " + problem;
    if (*file != '\0')
        Diagnostics::warningAt(file, RecursionLocation::getLine(currentNode), "%s", text.c_str());
    else
        Diagnostics::warning("%s", text.c_str());
}

// The variables the scene being prepared reads (with the node reading each)
// and assigns, for the check that every variable read is assigned.
static std::vector<std::pair<const SoNode *, std::string>> variablesRead;
static std::set<std::string> variablesAssigned;

// The rewritten expression while parse builds it: appending to an SbString
// copies it whole each time, which would take time quadratic in the
// expression's length; parse hands it to newExpr when it is done.
static std::string rewritten;

void ExpressionPreprocessor::parse(SbString s, int rhsStart) {
    idCount = idCountScalar = idCountVector = 0;
    overflow = FALSE;
    currentExpression = s;
    s += ";"; // end marker: closes an identifier standing at the very end
    const char *text = s.getString();
    int length = s.getLength();
    std::string &out = rewritten;
    out = newExpr.getString();
    bool inId = false;
    int idStart = 0;
    for (int i = rhsStart; i < length; i++) {
        char c = text[i];
        if (inId) {
            if (isAsciiLetter(c) || isAsciiDigit(c) || c == '_')
                continue;
            // (getSubString copies the whole string each time)
            SbString id(std::string(text + idStart, i - idStart).c_str());
            if (isReserved(id))
                out += id.getString();
            else
                enterId(id);
            inId = false;
        } else if (isAsciiLetter(c)) {
            inId = true;
            idStart = i;
            continue;
        }
        out += c;
    }
    out.pop_back(); // the end marker
    newExpr = out.c_str();
}

// Appends the name's letter to the expression parse is rewriting (nothing
// for a name beyond the engine's inputs).
void ExpressionPreprocessor::enterId(SbString newId) {
    char letter = letterOf(newId);
    if (letter != '\0')
        rewritten += letter;
}

// The letter of a name, entered in the tables if it is new; '\0' for a name
// beyond the engine's inputs.
char ExpressionPreprocessor::letterOf(const SbString &newId) {
    for (int i = 0; i < idCount; i++)
        if (idTable[i] == newId)
            return substIdTable[i];
    SbBool vector = isVectorId(newId);
    // The engine has eight inputs of each kind; a name beyond them is not
    // entered, and the expression is not wired (reported once).
    if (overflow)
        return '\0';
    if (vector ? idCountVector >= maxIdVector : idCountScalar >= maxIdScalar) {
        refuseAtNode(std::string("name \"") + newId.getString() +
                     "\" is one more than the engine's eight " + (vector ? "vector" : "scalar") +
                     " inputs in expression \"" + currentExpression.getString() +
                     "\"; it is left unwired: split the expression over two calculators");
        overflow = TRUE;
        return '\0';
    }
    char letter = vector ? static_cast<char>('A' + idCountVector++)
                         : static_cast<char>('a' + idCountScalar++);
    substIdTable[idCount] = letter;
    isVector[idCount] = vector;
    idTable[idCount] = newId;
    idCount++;
    return letter;
}

SbBool ExpressionPreprocessor::isReserved(SbString token) {
    for (const char *word : reserved)
        if (token == word)
            return TRUE;
    return FALSE;
}

SbBool ExpressionPreprocessor::isVectorId(SbString s) {
    int length = s.getLength();
    return length > 0 && s.getString()[length - 1] == '3';
}

void ExpressionPreprocessor::print() {
    Diagnostics::progress("---ExpressionPreprocessor report---\n");
    Diagnostics::progress("lhs=%s\n", lhs.getString());
    Diagnostics::progress("newExpr=%s\n", newExpr.getString());
    Diagnostics::progress("id#=%d scal-id#=%d vec-id#=%d\n", idCount, idCountScalar, idCountVector);
    for (int i = 0; i < idCount; i++)
        Diagnostics::progress("#%d: %s, %c, isVec=%d\n", i, idTable[i].getString(), substIdTable[i],
                              isVector[i] ? 1 : 0);
}

// The engine's functions and the number of arguments each takes.
static int arity(const std::string &word) {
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
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static SbBool refuse(const std::string &why) {
    refuseAtNode(std::string("expression \"") + currentExpression.getString() + "\" " + why +
                 "; it is left unwired");
    return FALSE;
}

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
        for (k++; k < n && (depth > 0 || text[k] != ')'); k++) {
            char c = text[k];
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            commas += depth == 0 && c == ',' ? 1 : 0;
            empty = empty && isBlank(c);
        }
        int given = empty ? 0 : commas + 1;
        if (k >= n)
            return refuse("leaves the call of " + word + " open");
        if (given != wanted)
            return refuse("calls " + word + " with " + std::to_string(given) + " argument" +
                          (given == 1 ? "" : "s") + "; it takes " + std::to_string(wanted));
    }
    return TRUE;
}

// Which node made each variable of the scene being prepared (gave it its
// kind), and the variables whose clash of kinds was reported: every clash
// over one variable has one cause, the name given the other kind first.
static std::map<std::string, const SoNode *> variableMakers;
static std::set<std::string> clashesReported;

void ExpressionPreprocessor::noteMade(const SbString &name, const SoNode *node) {
    variableMakers.emplace(name.getString(), node);
}

bool ExpressionPreprocessor::noteClash(const SbString &name) {
    return clashesReported.insert(name.getString()).second;
}

void ExpressionPreprocessor::reportClash(const SoNode *node, const SbString &name,
                                         const std::string &problem, const std::string &hint) {
    if (!noteClash(name))
        return;
    std::string why = " (" + hint + ")";
    auto maker = variableMakers.find(name.getString());
    if (maker != variableMakers.end() && maker->second != NULL &&
        maker->second->isOfType(RecursionRandom::getClassTypeId()) &&
        RecursionLocation::getLine(maker->second) > 0)
        why = ": the RecursionRandom at line " +
              std::to_string(RecursionLocation::getLine(maker->second)) +
              " made it a scalar, as random numbers are; give that node a name that does not end "
              "in 3";
    Diagnostics::errorAt(RecursionLocation::getFile(node), RecursionLocation::getLine(node), "%s%s",
                         problem.c_str(), why.c_str());
}

// Whether the variable `name` may be of the kind wanted: absent, or of that
// kind. A name taken by a variable of the other kind is reported (once).
static bool kindFits(const SbString &name, SbBool vector, const SbString &expression) {
    SoType type = vector ? SoSFVec3f::getClassTypeId() : SoSFFloat::getClassTypeId();
    SoField *existing = SoDB::getGlobalField(SbName(name));
    if (existing == NULL || existing->getTypeId() == type)
        return true;
    ExpressionPreprocessor::reportClash(
        currentNode, name,
        (currentNode != NULL ? RecursionLocation::describe(currentNode) + ": " : std::string()) +
            "variable \"" + name.getString() + "\" already exists as a " +
            (vector ? "scalar" : "vector") + ", but expression \"" + expression.getString() +
            "\" uses it as a " + (vector ? "vector" : "scalar") +
            "; the expression is left unwired",
        "names ending in 3 are vectors, the others scalars");
    return false;
}

// The global field of a variable whose kind fits, created when absent.
static SoField *variableField(const SbString &name, SbBool vector) {
    SoType type = vector ? SoSFVec3f::getClassTypeId() : SoSFFloat::getClassTypeId();
    SbBool isNew = SoDB::getGlobalField(SbName(name)) == NULL;
    SoField *field = SoDB::createGlobalField(SbName(name), type);
    // The toolkit leaves a new field's value uninitialised: a variable starts at 0.
    if (isNew) {
        ExpressionPreprocessor::noteMade(name, currentNode);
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
    calc->expression.setValue(newExpr);
    ExpressionGuards::describe(calc, currentExpression.getString(),
                               RecursionLocation::getFile(currentNode),
                               RecursionLocation::getLine(currentNode));
    return calc;
}

// The names in `text` from `from` on that are called like functions but are
// none of the engine's: the rewriting takes them for variables.
static std::vector<std::string> unknownFunctions(const std::string &text, size_t from) {
    std::vector<std::string> unknown;
    for (size_t i = from; i < text.size(); i++) {
        if (!isAsciiLetter(text[i]) || (i > 0 && (isAsciiLetter(text[i - 1]) ||
                                                  isAsciiDigit(text[i - 1]) || text[i - 1] == '_')))
            continue;
        size_t end = i;
        while (end < text.size() &&
               (isAsciiLetter(text[end]) || isAsciiDigit(text[end]) || text[end] == '_'))
            end++;
        size_t next = end;
        while (next < text.size() && isBlank(text[next]))
            next++;
        std::string word = text.substr(i, end - i);
        if (next < text.size() && text[next] == '(' && arity(word) == 0)
            unknown.push_back(word);
        i = end - 1;
    }
    return unknown;
}

// Mistakes that leave the engine built and the picture as it is, reported:
// names called like functions that are none, and what the engine's own
// parser cannot read or cannot combine. Returns the names called like
// functions that are none.
static std::vector<std::string> warnAboutMistakes(const SbString &text, int rhsStart) {
    std::vector<std::string> unknown = unknownFunctions(text.getString(), rhsStart);
    for (const std::string &name : unknown)
        warnAboutExpression("calls " + name +
                            ", which is no function of the engine (it is read as a variable); "
                            "the functions are cos sin tan acos asin atan atan2 cosh sinh tanh "
                            "sqrt pow exp log log10 ceil floor fabs fmod rand cross dot length "
                            "normalize vec3f");
    if (!unknown.empty())
        return unknown;
    std::string problem =
        ExpressionGuards::readingProblem(ExpressionPreprocessor::newExpr.getString());
    if (!problem.empty())
        warnAboutExpression(problem + "; it yields 0 until it is mended");
    return unknown;
}

// Rewrites `text` from `rhsStart` behind `prefix` and builds its engine; NULL
// (after a report, having created nothing) when the expression does not fit
// the engine or a variable, the target among them, clashes.
static SoCalculator *rewriteAndBuild(const SbString &text, int rhsStart, const char *prefix,
                                     const SbString *target = NULL, SbBool vector = FALSE) {
    ExpressionPreprocessor::newExpr = prefix;
    ExpressionPreprocessor::parse(text, rhsStart);
    if (ExpressionPreprocessor::overflow || !ExpressionPreprocessor::fitsEngine())
        return NULL;
    if (target != NULL && !kindFits(*target, vector, text))
        return NULL;
    std::vector<std::string> notFunctions = warnAboutMistakes(text, rhsStart);
    for (int i = 0; i < ExpressionPreprocessor::idCount; i++) {
        std::string name = ExpressionPreprocessor::idTable[i].getString();
        if (std::find(notFunctions.begin(), notFunctions.end(), name) == notFunctions.end())
            variablesRead.emplace_back(currentNode, name);
    }
    return ExpressionPreprocessor::buildCalculator();
}

void ExpressionPreprocessor::beginScene() {
    variablesRead.clear();
    variablesAssigned.clear();
    variableMakers.clear();
    clashesReported.clear();
}

void ExpressionPreprocessor::noteAssigned(const SbString &name) {
    variablesAssigned.insert(name.getString());
}

void ExpressionPreprocessor::noteRead(const SoNode *node, const SbString &name) {
    variablesRead.emplace_back(node, name.getString());
}

void ExpressionPreprocessor::reportUnassigned() {
    std::set<std::pair<const SoNode *, std::string>> reported;
    for (const auto &read : variablesRead) {
        if (variablesAssigned.count(read.second) > 0 || clashesReported.count(read.second) > 0 ||
            !reported.insert(read).second)
            continue;
        std::string text = RecursionLocation::describe(read.first) + " reads the variable \"" +
                           read.second +
                           "\", which no RecursionCalculator or RecursionRandom of this scene "
                           "assigns; it keeps the value it has (0, or what an earlier scene left)";
        const char *file = RecursionLocation::getFile(read.first);
        if (*file != '\0')
            Diagnostics::warningAt(file, RecursionLocation::getLine(read.first), "%s",
                                   text.c_str());
        else
            Diagnostics::warning("%s", text.c_str());
    }
    beginScene();
}

// The node whose expression is being wired, for the reports; none outside
// run() (a rewrite alone names none)
struct CurrentNode {
    explicit CurrentNode(const SoNode *node) { currentNode = node; }
    ~CurrentNode() { currentNode = NULL; }
};

void ExpressionPreprocessor::run(RecursionCalculator *rc) {
    CurrentNode wiring(rc);
    SbString text = rc->expression.getValue();
    currentExpression = text;
    int rhsStart = findRightHandSide(text);
    if (rhsStart < 0)
        return;
    const char *name = lhs.getString();
    if (lhs.getLength() > 0 && (isBlank(name[0]) || isBlank(name[lhs.getLength() - 1])))
        warnAboutExpression(std::string("assigns the variable \"") + name +
                            "\", blanks included (everything before \"=\" names the target); "
                            "write the name without blanks");
    if (lhs.getLength() == 0) {
        refuseAtNode(std::string("expression \"") + text.getString() +
                     "\" assigns to an empty name; it is left unwired: write the variable's name "
                     "before \"=\"");
        return;
    }
    SbString target = lhs;
    SbBool vector = isVectorId(target);
    SoCalculator *calc = rewriteAndBuild(text, rhsStart, vector ? "oA=" : "oa=", &target, vector);
    if (calc == NULL) {
        noteAssigned(target); // as meant: what reads it follows from the report made
        return;
    }
    SoField *field = variableField(target, vector);
    noteAssigned(target);
    if (RecursionElement::findSlot(field) < 0 &&
        RecursionElement::getCount() >= RecursionElement::maxRecursion)
        refuseAtNode(std::string("variable \"") + target.getString() + "\" is one more than the " +
                     std::to_string(RecursionElement::maxRecursion) +
                     " variables a scene may assign: it is not saved and restored by recursion "
                     "separators; use fewer variables");
    rc->expressionField = target;
    if (vector) {
        rc->value3.connectFrom(&calc->oA);
        rc->engineLink.link(calc, &calc->oA, &rc->value3);
    } else {
        rc->value.connectFrom(&calc->oa);
        rc->engineLink.link(calc, &calc->oa, &rc->value);
    }
    rc->field = field;
    if (RecursionElement::findSlot(field) >= 0 ||
        RecursionElement::getCount() < RecursionElement::maxRecursion)
        RecursionElement::registerField(target, field);
}

void ExpressionPreprocessor::run(RecursionSwitch *rs) {
    CurrentNode wiring(rs);
    SbString text = rs->expression.getValue();
    currentExpression = text;
    if (text.getLength() == 0)
        return;
    SoCalculator *calc = rewriteAndBuild(text, 0, "oa=");
    if (calc != NULL) {
        rs->whichChild.connectFrom(&calc->oa);
        rs->engineLink.link(calc, &calc->oa, &rs->whichChild);
    }
}
