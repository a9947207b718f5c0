#ifndef TESSVANE_OPTION_TABLE_H
#define TESSVANE_OPTION_TABLE_H

// A program's command line as one table: a row per option names the option
// object (its long and short names), the word for its argument, one line of
// help and how its argument is checked. The parse and its checks, --help
// (from which the man page and the bash completion are made) and the usage
// of a mistaken command line all come from the rows, for both programs.

#include "app/option.h"
#include "export/FileFormats.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// How the text given to an option is checked. Numbers are read whole: "7x",
// "1e9" or an empty text is no whole number.
struct OptionCheck {
    enum Kind { TEXT, WHOLE, ABOVE_ZERO, NUMBER, CHOICE, CUSTOM };
    Kind kind = TEXT;
    long low = 0, high = 0;               // WHOLE: the range
    double lowest = 0, highest = 0;       // NUMBER: the range
    const char *choices = NULL;           // CHOICE: the words, separated by blanks
    bool (*accepts)(const char *) = NULL; // CUSTOM: the test
    const char *needs = NULL;             // CUSTOM: what it accepts, for the report

    // Any text (a file name)
    static OptionCheck text() { return OptionCheck(); }
    // A whole number from low to high ("of 0 or more" when high is the
    // largest long; any whole number that fits a long for the whole range)
    static OptionCheck whole(long low, long high);
    // A finite number above 0
    static OptionCheck aboveZero();
    // A number from low to high
    static OptionCheck between(double low, double high);
    // One of the words of `choices` ("y z")
    static OptionCheck oneOf(const char *choices);
    // Whatever `accepts` takes; `needs` says what that is ("R,G,B with ...")
    static OptionCheck custom(bool (*accepts)(const char *), const char *needs);

    // What the option needs, for its report: "a whole number from 1 to 8"
    std::string description() const;
    bool holds(const char *text) const;
};

// One row of a program's table: a flag, or an option that takes an argument.
struct OptionRow {
    OptionRow(OptionFlag &flag, const char *help, bool listed = true)
        : option(flag), parameter(NULL), argument(NULL), help(help), listed(listed) {}
    OptionRow(OptionString &option, const char *argument, const char *help,
              OptionCheck check = OptionCheck::text(), bool listed = true)
        : option(option), parameter(&option), argument(argument), help(help), check(check),
          listed(listed) {}

    Option &option;
    OptionString *parameter; // the option, when it takes an argument
    const char *argument;    // its word in the help ("N", "FILE"); NULL for a flag
    const char *help;        // what it does: one line
    OptionCheck check;       // how its argument is checked
    bool listed;             // shown by --help (an option for the tests is not)
};

// What differs between the programs around their tables.
struct ProgramText {
    const char *name;                // the prefix of its reports: "tessvane"
    const char *version;             // what --version prints after the name
    const char *usage;               // printed after a mistaken command line and first in --help
    bool usageOnStderr;              // where a mistaken command line's usage goes
    int usageStatus;                 // the status after a mistaken command line
    int valueStatus;                 // the status after an option's argument failed its check
    const char *summary;             // what the program does: a paragraph after the usage in --help
    const char *details;             // the paragraphs after the options and formats in --help
    std::vector<FormatKind> formats; // the kinds of file it writes, listed by --help
};

class OptionTable {
public:
    // `rows` in the order --help lists them; --help and --version are added
    // as the last two rows (their objects are the table's own)
    OptionTable(const ProgramText &text, std::initializer_list<OptionRow> rows);

    // Reads the command line with Option::parse and checks every argument
    // given. Returns -1 when the program goes on, with argv[1..argc-1] the
    // operands; else the status the program ends with, after the report or
    // what --help and --version print (both 0).
    int parse(int &argc, char **argv);

    // Prints the usage of a mistaken command line, and gives the status to
    // end with
    int usage() const;

    // The argument of a WHOLE, or an ABOVE_ZERO or NUMBER option (checked by parse)
    static long whole(const OptionString &option);
    static double number(const OptionString &option);

    // An output's name with every "{seed}" in it replaced by the argument of
    // `seed` (--seed); false, after a report, when it holds one and the seed
    // is not given
    static bool withSeed(std::string &name, const OptionString &seed);

private:
    void printHelp() const;

    ProgramText text;
    std::vector<OptionRow> rows;
    OptionFlag help;
    OptionFlag version;
};

#endif
