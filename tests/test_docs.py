"""The documents hold what the programs say: docs/cli.md lists every option of
both programs' option tables and every row of the format table, as their --help
prints them.

Usage: test_docs.py TESSVANE TESSVANE_EXPAND DOCS [unittest arguments]
"""

import os
import re
import subprocess
import sys
import unittest

VIEWER = EXPANDER = DOCS = None  # from the command line


def help_text(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    return result.stdout


def help_sections(text):
    """The option rows and the format rows of a --help text: (names, first words)."""
    options, formats, section = [], [], None
    for line in text.splitlines():
        if line.startswith("Options:"):
            section = options
        elif line.startswith("Formats"):
            section = formats
        elif not line.startswith("  "):
            section = None
        elif section is not None and not line.startswith("   "):
            names, _, rest = line[2:].partition("  ")
            section.append((names.strip(), rest.strip()))
        elif section is not None and section:  # a continued line
            names, rest = section[-1]
            section[-1] = (names, rest + " " + line.strip())
    return options, formats


class CliDocumentTest(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(DOCS, "cli.md")) as f:
            self.cli = f.read()

    def test_every_option_is_documented(self):
        for program in (VIEWER, EXPANDER):
            options, _ = help_sections(help_text(program))
            self.assertGreater(len(options), 3)
            for names, _ in options:
                match = re.match(r"--(\S+), -(\S+)( (\S+))?$", names)
                self.assertIsNotNone(match, names)
                long_name, short_name, argument = match.group(1, 2, 4)
                row = "| `--%s`, `-%s`" % (long_name, short_name)
                if argument:
                    row += " " + argument.replace("|", "\\|")
                with self.subTest(program=os.path.basename(program), option=long_name):
                    self.assertTrue("\n" + row + " |" in self.cli, "docs/cli.md lacks " + row)

    def test_every_format_is_documented_as_the_table_has_it(self):
        for program in (VIEWER, EXPANDER):
            _, formats = help_sections(help_text(program))
            self.assertGreater(len(formats), 3)
            for names, description in formats:
                row = "| %s | %s |" % (", ".join("`%s`" % n for n in names.split(", ")),
                                       description)
                with self.subTest(program=os.path.basename(program), format=names):
                    self.assertTrue("\n" + row + "\n" in self.cli, "docs/cli.md lacks " + row)


if __name__ == "__main__":
    VIEWER, EXPANDER, DOCS = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
