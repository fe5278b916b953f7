#!/usr/bin/python3
"""What the two programs print or hand an agent, read through for the Mac's words.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/WordsTest.py [WordsTest.test_name]
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

APP = os.environ.get("NOCTURO_APP", "")
NOXA = os.environ.get("NOXA", "")
PATIENCE = 30
# "Mac" only as a word of its own: keep_mac_awake and MacOS are names, not words.
FOREIGN = [re.compile(rf"(^|[^A-Za-z0-9_]){word}($|[^A-Za-z0-9_])", re.IGNORECASE)
           for word in ("Mac", "menu bar", "System Settings", "Applications", "caffeinate")]


class WordsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(APP and NOXA, "set NOCTURO_APP and NOXA")
        self.root = tempfile.mkdtemp(prefix="nocturo-words.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        home = os.path.join(self.root, "home")
        os.mkdir(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        NOCTURO_MAILBOX=os.path.join(self.root, "mailbox"),
                        TZ="America/New_York", LANG="en_US.UTF-8")

    def run_program(self, *command, given=None):
        done = subprocess.run(command, env=self.env, input=given, capture_output=True, text=True,
                              timeout=PATIENCE)
        return done.stdout + done.stderr

    def assert_speaks_linux(self, what, text):
        self.assertTrue(text.strip(), what)
        for pattern in FOREIGN:
            self.assertIsNone(pattern.search(text), f"{what}: {text}")

    def test_help_texts_and_agent_texts_name_the_computer(self):
        self.assert_speaks_linux("Nocturo --help", self.run_program(APP, "--help"))
        self.assert_speaks_linux("noxa help", self.run_program(NOXA, "help"))
        self.assert_speaks_linux("noxa instructions", self.run_program(NOXA, "instructions"))
        self.assert_speaks_linux("noxa status", self.run_program(NOXA, "status"))

    def test_mcp_answers_name_the_computer(self):
        lines = [{"jsonrpc": "2.0", "id": 1, "method": "initialize",
                  "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                             "clientInfo": {"name": "codex", "version": "1"}}},
                 {"jsonrpc": "2.0", "method": "notifications/initialized"},
                 {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
                 {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
                  "params": {"name": "keep_awake_status", "arguments": {}}}]
        answers = self.run_program(NOXA, "mcp",
                                   given="".join(json.dumps(line) + "\n" for line in lines))
        by_id = {answer["id"]: answer for answer in map(json.loads, answers.splitlines())}
        self.assertEqual(sorted(by_id), [1, 2, 3])
        tools = by_id[2]["result"]["tools"]
        self.assertEqual([tool["name"] for tool in tools],
                         ["keep_mac_awake", "stop_keeping_awake", "keep_awake_status"])
        self.assert_speaks_linux("initialize", json.dumps(by_id[1], ensure_ascii=False))
        for tool in tools:
            del tool["name"]  # an identifier agents' settings hold, not a word
        self.assert_speaks_linux("tools/list", json.dumps(tools, ensure_ascii=False))
        self.assert_speaks_linux("status call", json.dumps(by_id[3], ensure_ascii=False))


if __name__ == "__main__":
    unittest.main()
