#!/usr/bin/env python3
"""The sampler that writes the benchmark's draws of real data
(bench/sampler/), and the draws committed in bench/data/.

    sampler_test.py                   the sampler's runs and the committed draws
    sampler_test.py ExportedDatasets  the datasets as R exports them (RSCRIPT
                                      names Rscript)

Environment: DPM_SAMPLER, the sampler; ORVANE, the built orvane;
ORVANE_SOURCE_DIR, the repository.
"""
import gzip
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

SAMPLER = os.environ["DPM_SAMPLER"]
ORVANE = os.environ["ORVANE"]
SOURCE = pathlib.Path(os.environ["ORVANE_SOURCE_DIR"])
DATASETS = SOURCE / "bench" / "sampler" / "datasets"
sys.path.insert(0, str(SOURCE / "bench" / "sampler"))
import regenerate  # noqa: E402  (the table of the README and the check of a draws file)

SUMMARY = re.compile(
    r"dpm_sampler: (?P<dataset>\S+): (?P<draws>\d+) draws x (?P<items>\d+) items; "
    r"(?P<distinct>\d+) distinct partitions \([0-9.]+ %\); clusters per draw min (?P<kmin>\d+), "
    r"median (?P<kmedian>\d+), max (?P<kmax>\d+); items moved per draw min \d+, median \d+, "
    r"max \d+, mean (?P<moved>[0-9.]+) \([0-9.]+ % of the items\)\n")


USAGE = ("usage: dpm_sampler [--draws K] [--burn-in B] [--seed S] [--alpha A] [--kappa K0] "
         "[--psi P] [--nu N0] DATASET")


def runSampler(*arguments, stdout=subprocess.PIPE):
    return subprocess.run([SAMPLER, *map(str, arguments)], stdout=stdout, stderr=subprocess.PIPE)


def canonical(draw):
    """The partition of a draw, its clusters numbered in order of first appearance."""
    first = {}
    return tuple(first.setdefault(label, len(first)) for label in draw)


class SamplerRuns(unittest.TestCase):
    IRIS = DATASETS / "iris.txt"

    def testShortRunIsWellFormedRepeatableAndSummarisedTruly(self):
        run = runSampler("--draws", 40, "--burn-in", 5, "--seed", 7, self.IRIS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIsNone(regenerate.wellFormedProblem(run.stdout, 40, 150))
        self.assertEqual(runSampler("--draws", 40, "--burn-in", 5, "--seed", 7,
                                    self.IRIS).stdout, run.stdout)
        self.assertNotEqual(runSampler("--draws", 40, "--burn-in", 5, "--seed", 8,
                                       self.IRIS).stdout, run.stdout)

        # The summary line says what the draws show.
        draws = [line.split() for line in run.stdout.decode().splitlines()]
        summary = SUMMARY.fullmatch(run.stderr.decode())
        self.assertIsNotNone(summary, run.stderr)
        clusters = sorted(len(set(draw)) for draw in draws)
        self.assertEqual(int(summary["draws"]), 40)
        self.assertEqual(int(summary["items"]), 150)
        self.assertEqual(int(summary["distinct"]), len({canonical(draw) for draw in draws}))
        self.assertEqual([int(summary[k]) for k in ("kmin", "kmedian", "kmax")],
                         [clusters[0], clusters[20], clusters[-1]])
        # A cluster keeps its label while it lives, so an item whose label
        # changed from one draw to the next has moved; the sampler also
        # counts items whose cluster was emptied and made anew in a sweep.
        relabelled = sum(a != b for before, after in zip(draws, draws[1:])
                         for a, b in zip(before, after))
        # The mean is printed to two decimals.
        self.assertGreater(relabelled, 0)
        self.assertGreaterEqual(float(summary["moved"]), relabelled / 40 - 0.005)

    def testOrvaneReadsTheDraws(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "draws.txt"
            with open(path, "wb") as out:
                self.assertEqual(runSampler("--draws", 25, "--burn-in", 10, self.IRIS,
                                            stdout=out).returncode, 0)
            chosen = subprocess.run([ORVANE, path, "25", "150"], capture_output=True)
            self.assertEqual(chosen.returncode, 0, chosen.stderr)
            self.assertIn(chosen.stdout, path.read_bytes().splitlines(keepends=True))

    def testBadInputGetsOneLineAndItsStatus(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            files = {
                "ragged": b"1 2 3\n4 5\n",
                "word": b"1 2\n3 abc\n",
                "half-exponent": b"1 -2.5E-1\n.5 3e\n",
                "constant": b"1 2\n1 3\n1 4\n",
                "blank-line": b"1 2\n\n3 4\n",
                "one-item": b"1 2\n",
            }
            for name, text in files.items():
                (folder / name).write_bytes(text)
            # (arguments, status, the end of the message, whether the usage follows)
            extreme = ["--draws", 5, "--burn-in", 5, "--kappa", "1e-300", "--psi"]
            cases = [
                ([folder / "missing"], 2, "missing: cannot open the file: No such file or directory",
                 False),
                ([folder / "ragged"], 2, "ragged: line 2: 2 values, the first line has 3", False),
                ([folder / "word"], 2, 'word: line 2: "abc" is not a number', False),
                ([folder / "half-exponent"], 2, 'half-exponent: line 2: "3e" is not a number',
                 False),
                ([folder / "constant"], 2, "constant: column 1 is constant", False),
                ([folder / "blank-line"], 2, "blank-line: line 2: an empty line", False),
                ([folder / "one-item"], 2, "one-item: fewer than two items", False),
                ([*extreme, "1e-300", "--alpha", "1e300", self.IRIS], 1,
                 "iris.txt: the prior is too extreme for these values: a cluster's scale matrix "
                 "is not positive definite in floating point", False),
                ([*extreme, "1e300", self.IRIS], 1,
                 "iris.txt: the prior is too extreme for these values: the weights of an item's "
                 "clusters are not all finite", False),
                (["--seed", "-1", self.IRIS], 1, '--seed takes a whole number, not "-1"', True),
                (["--psi", "0", self.IRIS], 1, '--psi takes a positive number, not "0"', True),
                (["--psi", "+1", self.IRIS], 1, '--psi takes a positive number, not "+1"', True),
                (["--psi", "0x1p0", self.IRIS], 1, '--psi takes a positive number, not "0x1p0"',
                 True),
                (["--nu", "3", self.IRIS], 1, "--nu must be at least the number of columns (4)",
                 True),
                (["--draws", "0", self.IRIS], 1, "--draws must be at least 1", True),
                (["--thin", "2", self.IRIS], 1, "unknown option --thin", True),
                ([], 1, "no dataset", True),
            ]
            for arguments, status, message, usage in cases:
                with self.subTest(arguments=arguments):
                    run = runSampler(*arguments)
                    self.assertEqual(run.returncode, status)
                    lines = run.stderr.decode().splitlines()
                    self.assertTrue(lines[0].startswith("dpm_sampler: "), lines)
                    self.assertTrue(lines[0].endswith(message), lines)
                    self.assertEqual(lines[1:], [USAGE] if usage else [])
                    if status == 2 or usage:
                        self.assertEqual(run.stdout, b"")

    def testWriteErrorIsStatus4(self):
        with open("/dev/full", "wb") as full:
            run = runSampler("--draws", 400, "--burn-in", 0, self.IRIS, stdout=full)
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stderr,
                         b"dpm_sampler: write error: standard output: No space left on device\n")


class CommittedDraws(unittest.TestCase):
    def testEachFileIsGzipOfTextWithTheReadmeDigest(self):
        rows = regenerate.readTable()
        self.assertEqual(sorted(row.name for row in rows), ["faithful", "iris", "quakes"])
        self.assertEqual(sorted(path.name for path in (SOURCE / "bench" / "data").iterdir()),
                         sorted(row.path.name for row in rows))
        for row in rows:
            with self.subTest(file=row.path.name):
                packed = row.path.read_bytes()
                # gzip -9 -n: deflate, no file name, no time stamp, best compression.
                self.assertEqual(packed[:4], b"\x1f\x8b\x08\x00")
                self.assertEqual(packed[4:8], b"\x00\x00\x00\x00")
                self.assertEqual(packed[8], 2)
                text = gzip.decompress(packed)
                self.assertEqual(hashlib.sha256(text).hexdigest(), row.digest)
                self.assertIsNone(regenerate.wellFormedProblem(text, row.nDraws, row.nItems))

    def testIrisDrawsAreWhatTheReadmeCommandWrites(self):
        check = subprocess.run([sys.executable, SOURCE / "bench" / "sampler" / "regenerate.py",
                                "--sampler", SAMPLER, "--check", "iris"], capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertRegex(check.stdout.decode(), r"^iris: the same text, sha256 [0-9a-f]{64}\n$")


class ExportedDatasets(unittest.TestCase):
    def testRWritesTheCommittedDatasets(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([os.environ["RSCRIPT"], SOURCE / "bench" / "sampler" /
                            "export_datasets.R", folder], check=True, capture_output=True)
            written = sorted(path.name for path in pathlib.Path(folder).iterdir())
            self.assertEqual(written, ["faithful.txt", "iris.txt", "quakes.txt"])
            self.assertEqual(written, sorted(path.name for path in DATASETS.iterdir()))
            for name in written:
                with self.subTest(dataset=name):
                    self.assertEqual((pathlib.Path(folder) / name).read_bytes(),
                                     (DATASETS / name).read_bytes())


if __name__ == "__main__":
    if len(sys.argv) == 1:
        sys.argv += ["SamplerRuns", "CommittedDraws"]
    unittest.main()
