#!/usr/bin/env python3
"""Writes, or checks, the benchmark's draws of real data: the files in
bench/data/ that the table of bench/sampler/README.md lists, each with the
sampler command that writes its text and the text's sha256.

    bench/sampler/regenerate.py [--sampler PATH] [--check] [NAME...]

Without --check it runs each command from the repository root, compresses
the text with gzip -9 -n (no name, no time stamp: the same bytes on every
run) into its file, and prints the text's sha256 and both sizes, and
whether the digest is the README's (update the README by hand when the
sampler or a command changed). With --check it writes nothing in the
repository: it exits 1 unless each command writes text with the README's
digest and the committed file decompresses to that text. NAME (iris,
faithful, quakes) limits either to those rows.

PATH is the sampler; without it the script builds it in build-sampler/
with CMake. Needs Python 3 (standard library) and gzip.
"""
import argparse
import gzip
import hashlib
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "bench" / "sampler" / "README.md"
ROW = re.compile(r"\| `(bench/data/(\w+)-(\d+)x(\d+)\.txt\.gz)` \| `dpm_sampler ([^`]*)` \| "
                 r"`([0-9a-f]{64})` \|")


class Row:
    def __init__(self, match):
        self.path = ROOT / match[1]
        self.name = match[2]
        self.nDraws = int(match[3])
        self.nItems = int(match[4])
        self.arguments = shlex.split(match[5])
        self.digest = match[6]


def readTable():
    """The rows of the README's table of files, in its order."""
    rows = [Row(m) for m in ROW.finditer(README.read_text())]
    if not rows:
        raise SystemExit(f"regenerate: {README}: no table of draws files found")
    return rows


def wellFormedProblem(text, nDraws, nItems):
    """None when text is nDraws lines of nItems labels 1..nItems separated by
    single blanks, each line ended by a line feed; else what is wrong."""
    lines = text.split(b"\n")
    if lines[-1] != b"":
        return "the last line has no line end"
    lines.pop()
    if len(lines) != nDraws:
        return f"{len(lines)} lines, expected {nDraws}"
    line = re.compile(rb"[1-9][0-9]*( [1-9][0-9]*){%d}" % (nItems - 1))
    for number, draw in enumerate(lines, 1):
        if line.fullmatch(draw) is None:
            return f"line {number} is not {nItems} labels separated by single blanks"
        if max(int(label) for label in draw.split()) > nItems:
            return f"line {number} has a label above {nItems}"
    return None


def buildSampler():
    build = ROOT / "build-sampler"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DORVANE_BENCHMARKS=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "dpm_sampler"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "bench" / "sampler" / "dpm_sampler"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sampler", type=pathlib.Path)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()

    rows = readTable()
    unknown = set(options.names) - {row.name for row in rows}
    if unknown:
        raise SystemExit(f"regenerate: no row for {', '.join(sorted(unknown))} in {README}")
    rows = [row for row in rows if not options.names or row.name in options.names]
    sampler = options.sampler.resolve() if options.sampler else buildSampler()

    failures = 0
    for row in rows:
        run = subprocess.run([sampler, *row.arguments], cwd=ROOT, capture_output=True)
        if run.returncode != 0:
            raise SystemExit(f"regenerate: {row.name}: the sampler failed with status "
                             f"{run.returncode}: {run.stderr.decode().strip()}")
        text = run.stdout
        problem = wellFormedProblem(text, row.nDraws, row.nItems)
        if problem:
            raise SystemExit(f"regenerate: {row.name}: the sampler's draws are malformed: {problem}")
        digest = hashlib.sha256(text).hexdigest()
        sys.stderr.write(run.stderr.decode())
        if options.check:
            committed = gzip.decompress(row.path.read_bytes())
            for what, ok in [("the sampler's text", digest == row.digest),
                             (f"{row.path.relative_to(ROOT)} decompressed",
                              hashlib.sha256(committed).hexdigest() == row.digest)]:
                if not ok:
                    print(f"{row.name}: {what} does not have the README's sha256 {row.digest}")
                    failures += 1
            if digest == row.digest and committed == text:
                print(f"{row.name}: the same text, sha256 {digest}")
            continue
        packed = subprocess.run(["gzip", "-9", "-n", "-c"], input=text, capture_output=True,
                                check=True).stdout
        row.path.parent.mkdir(parents=True, exist_ok=True)
        row.path.write_bytes(packed)
        state = "as in the README" if digest == row.digest else "NOT the README's: update it"
        print(f"{row.path.relative_to(ROOT)}: {len(text)} bytes of text, {len(packed)} compressed, "
              f"sha256 {digest} ({state})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
