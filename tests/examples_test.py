#!/usr/bin/env python3
"""Runs orvane on every example in examples/ and compares stdout, stderr and
the exit status byte for byte with the example's .expected file.

A .expected file reads:
    command: orvane <arguments, paths relative to the repository root>
    status: <exit status>
    stdout:
    <expected standard output>
    stderr:
    <expected standard error>
"""
import os
import pathlib
import re
import subprocess
import unittest

ORVANE = os.environ["ORVANE"]
SOURCE = pathlib.Path(os.environ["ORVANE_SOURCE_DIR"])
EXAMPLES = SOURCE / "examples"


def parseExpected(path):
    text = path.read_text()
    match = re.fullmatch(r"command: orvane (.*)\nstatus: (\d+)\nstdout:\n(.*?)stderr:\n(.*)", text,
                         re.DOTALL)
    if match is None:
        raise AssertionError(f"{path}: not in the form command/status/stdout/stderr")
    return match[1].split(), int(match[2]), match[3], match[4]


class Examples(unittest.TestCase):
    def testEveryExampleGivesItsExpectedOutput(self):
        expectedFiles = sorted(EXAMPLES.glob("*.expected"))
        self.assertGreaterEqual(len(expectedFiles), 4)
        for path in expectedFiles:
            with self.subTest(example=path.name):
                args, status, out, err = parseExpected(path)
                self.assertIn(f"examples/{path.stem}.txt", args)
                run = subprocess.run([ORVANE, *args], cwd=SOURCE, capture_output=True)
                self.assertEqual(run.stdout.decode(), out)
                self.assertEqual(run.stderr.decode(), err)
                self.assertEqual(run.returncode, status)

    def testEveryCandidatesFileHasItsExpectedResult(self):
        for path in EXAMPLES.glob("*.txt"):
            with self.subTest(example=path.name):
                self.assertTrue(path.with_suffix(".expected").is_file())

    def testDocumentedRunCommandsUseAnExampleWithItsCounts(self):
        for document in ("README.md", "examples/README.md"):
            text = (SOURCE / document).read_text()
            commands = re.findall(r"build/orvane (-p examples/\S+\.txt \d+ \d+)", text)
            self.assertTrue(commands, f"{document} shows no run command on an example")
            for command in commands:
                with self.subTest(document=document, command=command):
                    name = re.search(r"examples/(\S+)\.txt", command)[1]
                    args, _, _, _ = parseExpected(EXAMPLES / f"{name}.expected")
                    self.assertEqual(" ".join(args), command)

    def testReadmeSearchCommandPrintsWhatTheReadmeSays(self):
        readme = (SOURCE / "README.md").read_text()
        shown = re.search(r"build/orvane-search (.*)\n```\n\nprints `([^`]*)` on stdout and, on stderr, its "
                          r"expected loss \(([\d.]+)\),\s+the best draw's \(draw (\d+), ([\d.]+)\) and the lower "
                          r"bound \(([\d.]+)\)", readme)
        self.assertIsNotNone(shown, "the README shows no orvane-search command with what it prints")
        args, labels, loss, draw, drawLoss, bound = shown.groups()
        run = subprocess.run([os.environ["ORVANE_SEARCH"], *args.split()], cwd=SOURCE, capture_output=True,
                             text=True)
        self.assertEqual((run.returncode, run.stdout), (0, labels + "\n"))
        self.assertIn(f"\nexpected loss: {loss}\n", run.stderr)
        self.assertIn(f"\nbest candidate: {draw} of ", run.stderr)
        self.assertRegex(run.stderr, rf"\nbest candidate: .*, expected loss {re.escape(drawLoss)}\n")
        self.assertIn(f"\nlower bound: {bound}\n", run.stderr)

    def testExamplesReadmeHasARowForEveryExample(self):
        rows = re.findall(r"^\| (\S+) \| `build/orvane ", (EXAMPLES / "README.md").read_text(), re.MULTILINE)
        self.assertEqual(sorted(rows), sorted(p.stem for p in EXAMPLES.glob("*.expected")))


if __name__ == "__main__":
    unittest.main()
