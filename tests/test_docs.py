"""The documents hold what the programs do: docs/cli.md lists every option of
both programs' option tables and every row of the format table, as their --help
prints them; every scene of the guide checks without a report, and with the
summary the guide prints after it; every command of the README's tour runs as
shown, and every command shown with its output ("$ ...") prints that output.

Usage: test_docs.py TESSVANE TESSVANE_EXPAND SOURCE [unittest arguments]
"""

import os
import re
import shlex
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

VIEWER = EXPANDER = SOURCE = DOCS = None  # from the command line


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


def code_blocks(text):
    """The fenced blocks of a Markdown text: (lines, the first line after it that
    is not blank)."""
    blocks, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            after = next((l for l in lines[end + 1:] if l.strip()), "")
            blocks.append((lines[i + 1:end], after))
            i = end
        i += 1
    return blocks


def shown_commands(text, programs):
    """The commands of a Markdown text's indented blocks that run one of
    `programs`: (the command, the output shown after it when it has a "$ " prompt)."""
    commands, lines = [], text.splitlines()
    for i, line in enumerate(lines):
        command = line[4:] if line.startswith("    ") else ""
        prompt = command.startswith("$ ")
        command = command[2:] if prompt else command
        try:
            words = shlex.split(command, comments=True) if command else []
        except ValueError:  # a line of a longer shell text, not a command
            words = []
        while words and (words[0] == "env" or words[0].startswith("-u") or
                         words[0] == "DISPLAY"):
            words = words[1:]
        if words and os.path.basename(words[0]) in programs:
            output = lines[i + 1][4:] if prompt else None
            commands.append((command, output))
    return commands


class DocumentsRunTest(SceneFolderTest):
    """Scenes and commands run in a scratch folder holding the examples and, as
    build/, the programs: as a reader at the top of the repository would."""

    def setUp(self):
        super().setUp()
        os.symlink(os.path.join(SOURCE, "examples"), self.path("examples"))
        os.mkdir(self.path("build"))
        for program in (VIEWER, EXPANDER):
            os.symlink(program, self.path(os.path.join("build", os.path.basename(program))))

    def run_shown(self, command):
        words = shlex.split(command, comments=True)
        env = dict(os.environ)
        if words[0] == "env":
            env.pop("DISPLAY", None)
            words = words[3:]
        words[0] = os.path.join(self.dir, "build", os.path.basename(words[0]))
        return subprocess.run(words, cwd=self.dir, env=env, capture_output=True, text=True,
                              timeout=120)

    def test_every_scene_of_the_guide_checks_as_the_guide_says(self):
        with open(os.path.join(DOCS, "guide.md")) as f:
            scenes = [(b, after) for b, after in code_blocks(f.read())
                      if b and b[0].startswith("#Inventor")]
        self.assertGreaterEqual(len(scenes), 6)
        for number, (scene, after) in enumerate(scenes):
            with self.subTest(scene=number, first_lines=scene[1:3]):
                self.file("tree.iv", "\n".join(scene) + "\n")
                result = self.run_shown("build/tessvane --check -f tree.iv")
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual("", result.stderr)
                if after.startswith("`tree.iv: "):
                    self.assertEqual(after.split("`")[1], result.stdout.strip())

    def test_every_command_of_the_readme_tour_runs_as_shown(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        tour = readme[readme.index("## A short tour"):readme.index("## Installing")]
        commands = shown_commands(tour, ("tessvane", "tessvane-expand"))
        self.assertGreaterEqual(len(commands), 8)
        for command, output in commands:
            words = shlex.split(command, comments=True)
            opens_the_viewer = ("tessvane-expand" not in words[0] and "-os" not in words
                                and "--check" not in words)
            if opens_the_viewer:
                continue
            with self.subTest(command=command):
                result = self.run_shown(command)
                self.assertEqual(0, result.returncode, result.stderr)
                if output is not None:
                    self.assertEqual(output, result.stdout.strip())

    def test_every_command_shown_with_its_output_in_cli_prints_it(self):
        with open(os.path.join(DOCS, "cli.md")) as f:
            commands = [(c, o) for c, o in shown_commands(f.read(),
                                                           ("tessvane", "tessvane-expand"))
                        if o is not None]
        self.assertGreaterEqual(len(commands), 2)
        for command, output in commands:
            with self.subTest(command=command):
                result = self.run_shown(command)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(output, (result.stdout + result.stderr).strip())


if __name__ == "__main__":
    VIEWER, EXPANDER, SOURCE = sys.argv[1:4]
    DOCS = os.path.join(SOURCE, "docs")
    del sys.argv[1:4]
    unittest.main(verbosity=2)
