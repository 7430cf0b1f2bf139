#!/usr/bin/env python3
"""The manual pages agree with the programs (orvane, orvane-heatmap,
orvane-search): the synopsis is the usage line,
the exit-status list holds exactly the statuses the programs give (checked
by running them) and declare, and the pages render without a warning."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

ORVANE = os.environ["ORVANE"]
HEATMAP = os.environ["ORVANE_HEATMAP"]
SEARCH = os.environ["ORVANE_SEARCH"]
SOURCE = pathlib.Path(os.environ["ORVANE_SOURCE_DIR"])
VERSION = os.environ["ORVANE_VERSION"]
PAGES = {"orvane": SOURCE / "doc" / "orvane.1", "orvane-heatmap": SOURCE / "doc" / "orvane-heatmap.1",
         "orvane-search": SOURCE / "doc" / "orvane-search.1"}
HEADINGS = ["NAME", "SYNOPSIS", "DESCRIPTION", "INPUT FORMAT", "EXIT STATUS", "EXAMPLES"]


def plain(roffLines):
    """The text of man-macro source lines, fonts and escapes removed."""
    words = []
    for line in roffLines:
        if line.startswith("."):
            macro, _, rest = line.partition(" ")
            if macro not in (".B", ".I", ".BR", ".IR", ".RB", ".RI", ".BI", ".IB"):
                continue
            args = re.findall(r'"([^"]*)"|(\S+)', rest)
            text = "".join(a or b for a, b in args) if len(macro) == 3 else " ".join(a or b for a, b in args)
            words.append(text)
        else:
            words.append(line)
    text = " ".join(words)
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(mu", "x").replace("\\(dq", '"').replace("\\e", "\\")
    return " ".join(text.split())


def sections(page):
    """Section name -> its source lines."""
    result, name = {}, None
    for line in page.read_text().splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            result[name] = []
        elif name is not None:
            result[name].append(line)
    return result


def exitStatuses(page):
    """Status -> its description, from the .TP/.B list of EXIT STATUS."""
    lines = sections(page)["EXIT STATUS"]
    statuses, k = {}, 0
    while k < len(lines):
        if lines[k] == ".TP" and re.fullmatch(r"\.B \d+", lines[k + 1]):
            status = int(lines[k + 1].split()[1])
            k += 2
            body = []
            while k < len(lines) and lines[k] not in (".TP", ".PP"):
                body.append(lines[k])
                k += 1
            statuses[status] = plain(body)
        else:
            k += 1
    return statuses


def declaredStatuses(source):
    """The values of the enum of exit statuses in a C++ source file."""
    return {int(v) for v in re.findall(r"\bkExit\w+\s*=\s*(\d+)", source.read_text())}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


class Synopsis(unittest.TestCase):
    def testOrvaneSynopsisIsTheBannerUsageLine(self):
        banner = run(["orvane"], executable=ORVANE).stdout.decode().splitlines()
        usage = [line for line in banner if line.startswith("usage: ")]
        self.assertEqual(len(usage), 1)
        self.assertEqual(plain(sections(PAGES["orvane"])["SYNOPSIS"]), usage[0][len("usage: "):])

    def testHeatmapSynopsisIsItsUsageLine(self):
        usage = run([HEATMAP]).stderr.decode()
        self.assertTrue(usage.startswith("usage: "))
        self.assertEqual(plain(sections(PAGES["orvane-heatmap"])["SYNOPSIS"]),
                         usage[len("usage: "):].rstrip("\n"))

    def testSearchSynopsisIsItsUsageLine(self):
        usage = run([SEARCH, "--help"]).stdout.decode().splitlines()[0]
        self.assertTrue(usage.startswith("Usage: "))
        self.assertEqual(plain(sections(PAGES["orvane-search"])["SYNOPSIS"]), usage[len("Usage: "):])

    def testSearchPageNamesEveryOptionOfTheHelp(self):
        help = run([SEARCH, "--help"]).stdout.decode()
        options = plain(sections(PAGES["orvane-search"])["OPTIONS"])
        for option in re.findall(r"^  (-[-\w]+)", help, re.MULTILINE):
            with self.subTest(option=option):
                self.assertIn(option, options)
        self.assertEqual(run([SEARCH, "--version"]).stdout.decode(), f"orvane-search (orvane) {VERSION}\n")

    def testVersionIsTheProjectVersion(self):
        for name, page in PAGES.items():
            with self.subTest(page=name):
                header = page.read_text().splitlines()[0]
                self.assertTrue(header.startswith(f".TH {name.upper()} 1 "))
                self.assertIn(f'"orvane {VERSION}"', header)


class ExitStatus(unittest.TestCase):
    def check(self, page, declared, cases):
        listed = exitStatuses(page)
        self.assertEqual(set(listed), declared)
        for name, args, status, keyword in cases:
            with self.subTest(case=name):
                self.assertEqual(run(args, stdin=subprocess.DEVNULL).returncode, status)
                self.assertIn(status, listed)
                self.assertIn(keyword, listed[status].lower())

    def testOrvanePageListsWhatTheProgramReturns(self):
        example = str(SOURCE / "examples" / "three-items.txt")
        cases = [
            ("a complete run", [ORVANE, example, "3", "3"], 0, "result line"),
            ("no arguments", [ORVANE], 1, "usage banner"),
            ("-p in second place", [ORVANE, example, "-p", "3", "3"], 1, "usage banner"),
            ("too few labels", [ORVANE, example, "3", "4"], 2, "labels"),
            ("no candidate", [ORVANE, example, "0", "3"], 2, "no candidate"),
            ("table beyond memory", [ORVANE, example, "4294967295", "4294967295"], 3, "memory"),
        ]
        declared = declaredStatuses(SOURCE / "programs" / "orvane" / "orvane.hpp")
        self.check(PAGES["orvane"], declared, cases)
        # The result line to a full disk.
        with open("/dev/full", "wb") as full:
            done = subprocess.run([ORVANE, example, "3", "3"], stdout=full,
                                  stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 4)
        self.assertIn("write", exitStatuses(PAGES["orvane"])[4].lower())
        self.assertEqual(set(range(len(declared))), declared)
        self.assertEqual(readmeStatuses(), declared)
        # Bad input never ends in success, and only in statuses the program has.
        badInput = readmeBadInputStatuses()
        self.assertTrue(badInput)
        self.assertLessEqual(badInput, declared - {0})

    def testSearchPageListsWhatTheProgramReturns(self):
        example = str(SOURCE / "examples" / "three-items.txt")
        cases = [
            ("a complete run", [SEARCH, example], 0, "printed"),
            ("counts given", [SEARCH, example, "3", "3"], 0, "printed"),
            ("no arguments", [SEARCH], 1, "command line"),
            ("an unknown option", [SEARCH, "--fast", example], 1, "command line"),
            ("too few labels", [SEARCH, example, "3", "4"], 2, "labels"),
            ("labels that make no whole candidates", [SEARCH, "/dev/null"], 2, "bad input"),
            ("no candidate", [SEARCH, example, "0", "3"], 2, "number-of-candidates is 0"),
            ("table beyond memory", [SEARCH, example, "4294967295", "4294967295"], 3, "memory"),
        ]
        # The same statuses as orvane.
        self.check(PAGES["orvane-search"], declaredStatuses(SOURCE / "programs" / "orvane" / "orvane.hpp"), cases)
        with open("/dev/full", "wb") as full:
            done = subprocess.run([SEARCH, example], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 4)
        self.assertIn("write", exitStatuses(PAGES["orvane-search"])[4].lower())

    def testHeatmapPageListsWhatTheProgramReturns(self):
        with tempfile.TemporaryDirectory() as tmp:
            matrix, result, png = (os.path.join(tmp, n) for n in ("m.txt", "r.txt", "h.png"))
            with open(matrix, "w") as f:
                f.write("1.00\n0.50 1.00\n")
            with open(result, "w") as f:
                f.write("3 3\n")
            shortResult, longResult = os.path.join(tmp, "short.txt"), os.path.join(tmp, "long.txt")
            with open(shortResult, "w") as f:
                f.write("3\n")
            with open(longResult, "w") as f:
                f.write("3" + " " * 30 + "3\n")
            cases = [
                ("a complete run", [HEATMAP, matrix, result, png], 0, "written"),
                ("no arguments", [HEATMAP], 1, "synopsis"),
                ("standard input twice", [HEATMAP, "-", "-", png], 1, "standard input"),
                ("missing matrix", [HEATMAP, os.path.join(tmp, "none"), result, png], 2, "cannot be opened"),
                ("result is no triangle", [HEATMAP, result, matrix, png], 2, "triangle"),
                ("one label short", [HEATMAP, matrix, shortResult, png], 2, "one label per item"),
                ("result line too long", [HEATMAP, matrix, longResult, png], 2, "too long"),
                ("matrix of zero bytes", [HEATMAP, "/dev/zero", result, png], 2, "triangle"),
                ("disk full", [HEATMAP, matrix, result, "/dev/full"], 4, "cannot be written"),
            ]
            self.check(PAGES["orvane-heatmap"], declaredStatuses(SOURCE / "programs" / "heatmap" / "heatmap.cpp"), cases)


def readmeStatuses():
    readme = (SOURCE / "README.md").read_text()
    table = readme.split("## Exit status", 1)[1].split("\n## ", 1)[0]
    return {int(s) for s in re.findall(r"^\| (\d+) \|", table, re.MULTILINE)}


def readmeBadInputStatuses():
    readme = (SOURCE / "README.md").read_text()
    table = readme.split("## Bad input", 1)[1].split("\n## ", 1)[0]
    return {int(s) for s in re.findall(r"\| (\d+) \|$", table, re.MULTILINE)}


class Rendering(unittest.TestCase):
    def testGroffRendersWithoutWarnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        for name, page in PAGES.items():
            with self.subTest(page=name):
                rendered = run(["groff", "-man", "-Tutf8", "-ww", "-rLL=78n", str(page)])
                self.assertEqual(rendered.stderr.decode(), "")
                self.assertEqual(rendered.returncode, 0)
                text = re.sub(r".\x08", "", rendered.stdout.decode())
                for heading in HEADINGS:
                    self.assertRegex(text, rf"(?m)^{heading}$")
                self.assertLessEqual(max(len(line) for line in text.splitlines()), 78)

    def testOrvaneExamplesPipeThroughStandardInput(self):
        examples = plain(sections(PAGES["orvane"])["EXAMPLES"])
        self.assertRegex(examples, r"\| orvane -p /dev/stdin \d+ \d+")


if __name__ == "__main__":
    unittest.main()
