/*
 * Holds the checks on option arguments, the table that parses a command line and checks its
 * arguments, and the --help text made from the rows. parse sets the report prefix and calls
 * Option::parse. A mistaken command line ends in the usage status, and --help or --version are
 * printed before any argument is checked. Only after that is each given argument checked against
 * its row. whole and number then read an argument without checks of their own, so they rely on
 * parse having checked it.
 */
#include "app/OptionTable.h"

#include "diagnostics/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

OptionCheck OptionCheck::whole(long low, long high) {
    OptionCheck check;
    check.kind = WHOLE;
    check.low = low;
    check.high = high;
    return check;
}

OptionCheck OptionCheck::aboveZero() {
    OptionCheck check;
    check.kind = ABOVE_ZERO;
    return check;
}

OptionCheck OptionCheck::between(double low, double high) {
    OptionCheck check;
    check.kind = NUMBER;
    check.lowest = low;
    check.highest = high;
    return check;
}

OptionCheck OptionCheck::oneOf(const char *choices) {
    OptionCheck check;
    check.kind = CHOICE;
    check.choices = choices;
    return check;
}

OptionCheck OptionCheck::custom(bool (*accepts)(const char *), const char *needs) {
    OptionCheck check;
    check.kind = CUSTOM;
    check.accepts = accepts;
    check.needs = needs;
    return check;
}

std::string OptionCheck::description() const {
    switch (kind) {
    case WHOLE:
        // The full range of a long reads as any whole number, and a top of LONG_MAX as "of low or
        // more"; whole(1, 8) gives "a whole number from 1 to 8".
        if (low == LONG_MIN && high == LONG_MAX)
            return "a whole number";
        if (high == LONG_MAX)
            return "a whole number of " + std::to_string(low) + " or more";
        return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    case ABOVE_ZERO:
        return "a number above 0";
    case NUMBER: {
        char range[64];
        // %g keeps the bounds short: between(0, 0.5) gives "a number from 0 to 0.5".
        snprintf(range, sizeof range, "a number from %g to %g", lowest, highest);
        return range;
    }
    case CHOICE: {
        std::istringstream words(choices);
        std::vector<std::string> all;
        for (std::string word; words >> word;)
            all.push_back(word);
        std::string text;
        // Choices "y z x" give "y, z or x"; one word gives itself, and a choices text with no
        // words gives an empty description.
        for (size_t i = 0; i < all.size(); i++)
            text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
        return text;
    }
    case CUSTOM:
        return needs;
    default:
        return "a text";
    }
}

// A whole number, all of the text, in the range of a long
static bool readWhole(const char *text, long &value) {
    char *end = NULL;
    // errno is cleared first so that ERANGE, which strtol sets when the text overflows a long,
    // tells "99999999999999999999" apart from LONG_MAX itself. The leading-blank test is needed
    // because strtol skips blanks, so " 7" would pass. An empty text leaves end at text, and "7x"
    // leaves *end at 'x'.
    errno = 0;
    value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && !isspace((unsigned char)text[0]);
}

// A finite number, all of the text
static bool readNumber(const char *text, double &value) {
    char *end = NULL;
    // strtod also takes "inf" and "nan", and an overflow gives an infinite value; isfinite refuses
    // all three.
    value = strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value) && !isspace((unsigned char)text[0]);
}

bool OptionCheck::holds(const char *text) const {
    long whole;
    double number;
    switch (kind) {
    case WHOLE:
        return readWhole(text, whole) && whole >= low && whole <= high;
    case ABOVE_ZERO:
        return readNumber(text, number) && number > 0;
    case NUMBER:
        return readNumber(text, number) && number >= lowest && number <= highest;
    case CHOICE: {
        // Whole words are compared: with choices "y z", "y" holds, but "y z" and "" do not, since
        // reading by words never yields a blank or empty word.
        std::istringstream words(choices);
        for (std::string word; words >> word;)
            if (word == text)
                return true;
        return false;
    }
    case CUSTOM:
        return accepts(text);
    default:
        return true;
    }
}

OptionTable::OptionTable(const ProgramText &text, std::initializer_list<OptionRow> rows)
    : text(text), rows(rows), help("help", "H"), version("version", "V") {
    this->rows.push_back(OptionRow(help, "print this help and exit"));
    this->rows.push_back(OptionRow(version, "print the program's version and exit"));
}

int OptionTable::usage() const {
    fputs(text.usage, text.usageOnStderr ? stderr : stdout);
    return text.usageStatus;
}

int OptionTable::parse(int &argc, char **argv) {
    Diagnostics::setProgram(text.name);
    Option::parse(argc, argv);
    // A mistaken command line is not guessed at: nothing is shown or written
    if (Option::hadProblem())
        return usage();
    // Help and version win over the argument checks: "--help --seed x" prints the help and ends
    // with 0.
    if (help.isSpecified()) {
        printHelp();
        return 0;
    }
    if (version.isSpecified()) {
        printf("%s %s\n", text.name, text.version);
        return 0;
    }
    // Only options that take an argument and were given are checked. The first that fails ends the
    // parse with valueStatus, so a run reports at most one bad argument. A missing argument is
    // reported as ''.
    for (const OptionRow &row : rows) {
        if (row.parameter == NULL || !row.option.isSpecified())
            continue;
        const char *given = row.parameter->getValue();
        if (given == NULL || !row.check.holds(given)) {
            Diagnostics::error("--%s needs %s, not '%s'", row.option.getLongName(),
                               row.check.description().c_str(), given != NULL ? given : "");
            return text.valueStatus;
        }
    }
    return -1;
}

long OptionTable::whole(const OptionString &option) {
    // strtol stops at the first character that is not a digit, and nothing is checked here; the
    // value means something only for an option that passed a WHOLE check.
    return strtol(option.getValue(), NULL, 10);
}

double OptionTable::number(const OptionString &option) {
    return strtod(option.getValue(), NULL);
}

bool OptionTable::withSeed(std::string &name, const OptionString &seed) {
    const std::string placeholder = "{seed}";
    if (name.find(placeholder) == std::string::npos)
        return true;
    if (!seed.isSpecified()) {
        Diagnostics::error("'%s' holds {seed}, which needs --seed N", name.c_str());
        return false;
    }
    std::string value = seed.getValue();
    // Each search resumes after the value just put in, so a seed text that itself holds "{seed}"
    // cannot loop. For example, "out-{seed}-{seed}.png" with seed 42 becomes "out-42-42.png".
    for (size_t at = name.find(placeholder); at != std::string::npos;
         at = name.find(placeholder, at + value.size()))
        name.replace(at, placeholder.size(), value);
    return true;
}

// Prints `text` in lines of at most 79 columns, the first after `head` and
// the others indented as far as the first's text starts.
static void printWrapped(const std::string &head, const std::string &text) {
    const size_t width = 79, indent = 31;
    std::string line = head;
    // The head is padded to column 31, or to one blank past a longer head. "  --seed, -s N" (14
    // characters) gets its text at column 31, and a 40-character head gets its text at 41. Later
    // lines still start at 31.
    line.resize(std::max(head.size() + 1, indent), ' ');
    size_t lineStart = line.size();
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The first test makes sure each line takes at least one word, so a word longer than the
        // width gets a line of its own and no empty line is printed.
        if (line.size() > lineStart && line.size() + 1 + word.size() > width) {
            printf("%s\n", line.c_str());
            line.assign(indent, ' ');
            lineStart = indent;
        }
        line += (line.size() > lineStart ? " " : "") + word;
    }
    printf("%s\n", line.c_str());
}

void OptionTable::printHelp() const {
    // The usage of a mistaken command line may end without a line break
    size_t length = strlen(text.usage);
    // Adds a line break only when the usage lacks one, so the two never make a blank line.
    printf("%s%s", text.usage, length > 0 && text.usage[length - 1] == '\n' ? "" : "\n");
    if (text.summary != NULL)
        printf("\n%s", text.summary);
    printf("\nOptions:\n");
    for (const OptionRow &row : rows) {
        if (!row.listed)
            continue;
        std::string names =
            std::string("--") + row.option.getLongName() + ", -" + row.option.getShortName();
        if (row.argument != NULL)
            names += std::string(" ") + row.argument;
        printWrapped("  " + names, row.help);
    }
    if (!text.formats.empty())
        printf("\nFormats, chosen by the output's name (its extension, in any case):\n");
    for (const FileFormat &format : fileFormats()) {
        // Formats are listed in the order fileFormats gives, filtered by the kinds this program
        // writes. Extensions "png jpg" are shown as ".png, .jpg".
        if (std::find(text.formats.begin(), text.formats.end(), format.kind) == text.formats.end())
            continue;
        std::string names;
        std::istringstream extensions(format.extensions);
        for (std::string extension; extensions >> extension;)
            names += (names.empty() ? "." : ", .") + extension;
        printWrapped("  " + names, format.description);
    }
    if (text.details != NULL)
        printf("\n%s", text.details);
}
