#!/usr/bin/python3
"""The shell completions for noxa and Nocturo, loaded in real shells, and their words held
against what `noxa help` and `Nocturo --help` say.

bash and fish complete a line themselves (bash through the completion function, fish with
`complete -C`); zsh's completion system needs a terminal, so its file runs with stand-ins for
compadd and friends that print what would be offered. NOCTURO_SOURCE_DIR names the checkout,
NOCTURO_APP and NOXA the two binaries.

    NOCTURO_SOURCE_DIR=. NOXA=build/dev/Nocturo.app/Contents/Helpers/noxa \\
        NOCTURO_APP=build/dev/Nocturo.app/Contents/MacOS/Nocturo \\
        /usr/bin/python3 tests/install/CompletionsTest.py
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("NOCTURO_SOURCE_DIR", "")
APP = os.environ.get("NOCTURO_APP", "")
NOXA = os.environ.get("NOXA", "")
COMPLETIONS = os.path.join(SOURCE, "packaging", "linux", "completions")
PATIENCE = 30

COMMANDS = ["on", "off", "status", "agents", "connect", "disconnect", "instructions", "update",
            "version", "help"]
TIMES = ["30m", "1h", "2h", "4h", "8h", "forever", "until"]
AGENTS = ["claude-code", "codex", "cursor", "claude-app"]
OPTIONS = ["--headless", "--preview", "--dark", "--light", "--offscreen", "--snapshot",
           "--install-login-item", "--version", "--help"]
SCENARIOS = ["on", "screen", "forever", "screen-forever", "update", "off"]

# (line, what every shell offers for its last word); the last word may be empty.
CASES = [
    ("noxa co", ["connect"]),
    ("noxa ", COMMANDS),
    ("noxa on ", ["--screen", *TIMES]),
    ("noxa on 4", ["4h"]),
    ("noxa on --screen ", TIMES),
    ("noxa on 2h ", ["--screen"]),
    ("noxa on until ", []),
    ("noxa status ", ["--json"]),
    ("noxa status --json ", []),
    ("noxa connect ", AGENTS),
    ("noxa disconnect codex ", ["claude-code", "cursor", "claude-app"]),
    ("noxa off ", []),
    ("Nocturo --", OPTIONS),
    ("Nocturo --preview s", ["screen", "screen-forever"]),
]

# What zsh's completion system is asked to offer; it filters by the typed prefix itself.
ZSH_STANDINS = r"""
compadd() {
  local -a offered
  while (( $# )); do
    case $1 in
      -a) shift; offered+=(${(P)1}) ;;
      --) shift; offered+=("$@"); break ;;
      *) offered+=("$1") ;;
    esac
    shift
  done
  print -r -l -- $offered
}
_describe() { print -r -l -- ${${(P)4}%%:*} }
_message() { }
_arguments() {
  local option
  for option in "$@"; do print -r -- ${${option%%\[*}%%:*}; done
}
_files() { }
service=$1
shift
words=("$@")
CURRENT=$#
source $COMPLETION
"""


class ShellsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(SOURCE, "set NOCTURO_SOURCE_DIR")
        self.home = tempfile.mkdtemp(prefix="nocturo-completions.")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"), "LANG": "C.UTF-8"}

    def run_shell(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False)

    def bash_offers(self, line):
        words = line.split(" ")
        function = "_noxa" if words[0] == "noxa" else "_nocturo"
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  f'{function}; printf "%s\\n" "${{COMPREPLY[@]}}"')
        done = self.run_shell(["bash", "--norc", "--noprofile", "-c", script, "bash",
                               os.path.join(COMPLETIONS, "noxa.bash"), *words])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return [word for word in done.stdout.split("\n") if word]

    def test_bash_loads_without_a_word_and_registers_both_commands(self):
        done = self.run_shell(["bash", "--norc", "--noprofile", "-c",
                               'set -u; source "$1"; complete -p noxa Nocturo', "bash",
                               os.path.join(COMPLETIONS, "noxa.bash")])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout.split("\n")[:2],
                         ["complete -F _noxa noxa", "complete -F _nocturo Nocturo"])

    def test_bash_completes_each_line(self):
        for line, offered in CASES:
            with self.subTest(line=line):
                self.assertEqual(self.bash_offers(line), offered)

    def test_bash_takes_commands_in_any_case_as_noxa_does(self):
        self.assertEqual(self.bash_offers("noxa CONNECT cl"), ["claude-code", "claude-app"])

    def test_fish_completes_each_line(self):
        for line, offered in CASES:
            # fish offers options only once a dash is typed, and then only options.
            if line.endswith(" ") and offered and all(word.startswith("-") for word in offered):
                line += "-"
            dash = line.split(" ")[-1].startswith("-")
            offered = [word for word in offered if word.startswith("-") == dash]
            with self.subTest(line=line):
                done = self.run_shell(["fish", "--no-config", "-c",
                                       'source $argv[1]; source $argv[2]; complete -C $argv[3]',
                                       os.path.join(COMPLETIONS, "noxa.fish"),
                                       os.path.join(COMPLETIONS, "Nocturo.fish"), line])
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                got = [entry.split("\t")[0] for entry in done.stdout.split("\n") if entry]
                self.assertEqual(sorted(got), sorted(offered))

    def test_zsh_reads_the_file_and_offers_each_line(self):
        done = self.run_shell(["zsh", "-n", os.path.join(COMPLETIONS, "_noxa")])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        for line, offered in CASES:
            words = line.split(" ")
            if words[0] == "Nocturo" and words[-2:-1] == ["--preview"]:
                continue  # _arguments offers these from its option list, checked below.
            with self.subTest(line=line):
                done = subprocess.run(["zsh", "-f", "-c", ZSH_STANDINS, "zsh", words[0], *words],
                                      env=dict(self.env, COMPLETION=os.path.join(COMPLETIONS,
                                                                                 "_noxa")),
                                      capture_output=True, text=True, timeout=PATIENCE,
                                      check=False)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                got = [word for word in done.stdout.split("\n")
                       if word and word.startswith(words[-1])]
                self.assertEqual(got, offered)
        with open(os.path.join(COMPLETIONS, "_noxa"), encoding="utf-8") as file:
            self.assertIn(f"::scenario:({' '.join(SCENARIOS)})", file.read())


class HelpTest(unittest.TestCase):
    """The completions offer what the help texts name, and every preset time is one noxa takes."""

    def setUp(self):
        self.assertTrue(APP and NOXA, "set NOCTURO_APP and NOXA")
        self.root = tempfile.mkdtemp(prefix="nocturo-help.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.env = dict(os.environ, HOME=self.root,
                        XDG_CONFIG_HOME=os.path.join(self.root, ".config"),
                        NOCTURO_MAILBOX=os.path.join(self.root, "mailbox"))

    def output(self, *command):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_noxa_help_names_the_commands_options_and_agents_offered(self):
        usage = self.output(NOXA, "help")
        self.assertEqual(re.findall(r"^  noxa (\w+)", usage, re.M), COMMANDS)
        self.assertIn("noxa on [TIME] [--screen]", usage)
        self.assertIn("noxa status [--json]", usage)
        self.assertEqual(re.search(r"^AGENT: (.*)$", usage, re.M).group(1).split(", "), AGENTS)
        self.assertIn("until 6pm, forever", usage)

    def test_every_preset_time_is_one_noxa_takes(self):
        # With no app running a good time gets "isn't running" (1), a bad one its refusal (2).
        for time in [word for word in TIMES if word != "until"] + ["until 6pm"]:
            with self.subTest(time=time):
                done = subprocess.run([NOXA, "on", *time.split(" ")], env=self.env,
                                      capture_output=True, text=True, timeout=PATIENCE,
                                      check=False)
                self.assertEqual(done.returncode, 1, done.stdout)

    def test_nocturo_help_names_the_options_and_scenarios_offered(self):
        usage = self.output(APP, "--help")
        self.assertEqual(sorted(set(re.findall(r"--[a-z]+(?:-[a-z]+)*", usage))), sorted(OPTIONS))
        self.assertEqual(re.search(r"--preview \[([a-z|-]+)\]", usage).group(1).split("|"),
                         SCENARIOS)


if __name__ == "__main__":
    unittest.main()
