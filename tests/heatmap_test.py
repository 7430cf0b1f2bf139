#!/usr/bin/env python3
"""orvane-heatmap end to end: orvane's output in, a PNG out, decoded here
with zlib (chunk CRCs, the zlib stream and its Adler-32, every row filter)
and checked pixel by pixel; and every kind of bad input, with its message
and exit status."""
import os
import pathlib
import re
import resource
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

ORVANE = os.environ["ORVANE"]
HEATMAP = os.environ["ORVANE_HEATMAP"]
SOURCE = pathlib.Path(os.environ["ORVANE_SOURCE_DIR"])
SANITIZED = os.environ.get("ORVANE_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES")

# The ends of the colour scale and the outline colour, as orvane-heatmap(1)
# describes them: black for 0, pale yellow for 1, cyan outlines.
NEVER = (0, 0, 4)
ALWAYS = (252, 255, 164)
OUTLINE = (0, 255, 255)


def decodePng(data):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit RGB PNG; fails
    on anything a decoder would reject."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"CRC of {kind}"
        chunks.append((kind, body))
        at += 12 + length
    assert at == len(data), "bytes after the last chunk"
    kinds = [k for k, _ in chunks]
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and set(kinds) == {b"IHDR", b"IDAT", b"IEND"}
    first = kinds.index(b"IDAT")
    assert all(k == b"IDAT" for k in kinds[first:-1]), "IDAT chunks must be consecutive"
    width, height, depth, colour, method, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, method, filtering, interlace) == (8, 2, 0, 0, 0)
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))  # checks Adler-32
    stride = 3 * width
    assert len(raw) == height * (1 + stride)
    rows, previous = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (1 + stride)]
        line = raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)]
        if kind == 0:
            pass
        elif kind == 2:
            line = addBytes(line, previous)
        elif kind in (1, 3, 4):
            line = bytearray(line)
            for x in range(stride):
                a = line[x - 3] if x >= 3 else 0
                b = previous[x]
                c = previous[x - 3] if x >= 3 else 0
                if kind == 1:
                    predictor = a
                elif kind == 3:
                    predictor = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    predictor = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[x] = (line[x] + predictor) & 0xFF
            line = bytes(line)
        else:
            raise AssertionError(f"row {y}: filter type {kind}")
        rows.append(Row(line))
        previous = line
    return width, height, rows


def addBytes(a, b):
    """Bytewise sum modulo 256 of two byte strings of one length, the even
    and the odd bytes added apart in big integers so that no carry crosses
    into a neighbour."""
    n = len(a)
    even = int.from_bytes(b"\xff\x00" * (n // 2) + b"\xff" * (n % 2), "big")
    odd = ~even & ((1 << (8 * n)) - 1)
    x, y = int.from_bytes(a, "big"), int.from_bytes(b, "big")
    total = (((x & even) + (y & even)) & even) | (((x & odd) + (y & odd)) & odd)
    return total.to_bytes(n, "big")


class Row:
    """One decoded row; row[x] is the (r, g, b) of pixel x."""

    def __init__(self, data):
        self.data = data

    def __getitem__(self, x):
        if not 0 <= x < len(self.data) // 3:
            raise IndexError(x)
        return tuple(self.data[3 * x:3 * x + 3])


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


def documentedMessages():
    """The messages that DIAGNOSTICS of orvane-heatmap(1) lists, as regular
    expressions of whole stderr: each a .TP or .TQ tag, its italic parts
    (file, token, numbers) standing for any text."""
    page = (SOURCE / "doc" / "orvane-heatmap.1").read_text()
    lines = page.split("\n.SH DIAGNOSTICS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    unescape = lambda text: (text.replace("\\-", "-").replace("\\(dq", '"').replace("\\e", "\\")
                             .replace("\\&", "").replace("\\%", ""))
    patterns = []
    for previous, line in zip(lines, lines[1:]):
        macro, _, rest = line.partition(" ")
        if previous not in (".TP", ".TQ") or macro not in (".B", ".IB", ".BI"):
            continue
        args = [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', rest)]
        if macro == ".B":
            text = re.escape(unescape(" ".join(args)))
        else:
            italicFirst = macro == ".IB"
            text = "".join(".+" if (k % 2 == 0) == italicFirst else re.escape(unescape(a))
                           for k, a in enumerate(args))
        for plural, either in (("probabilities", "probabilit(?:y|ies)"), ("labels", "labels?"),
                               ("items", "items?"), ("take", "takes?"), ("them", "(?:it|them)")):
            text = re.sub(rf"\b{plural}\b", either, text)  # the singular where the number is 1
        prefix = "" if text.startswith("usage") else "orvane\\-heatmap:\\ "
        patterns.append(re.compile(prefix + text + "\n", re.DOTALL))
    return patterns


DOCUMENTED = documentedMessages()


def assertDocumented(test, stderr):
    """stderr is one of the messages that the manual page lists."""
    test.assertTrue(any(p.fullmatch(stderr) for p in DOCUMENTED), f"not in the manual: {stderr!r}")


class Picture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def orvane(self, candidates, nClusterings, nItems):
        """Runs orvane -p; returns the paths of the matrix and the result line."""
        matrix, result = self.dir / "matrix.txt", self.dir / "result.txt"
        with open(matrix, "wb") as err, open(result, "wb") as out:
            status = subprocess.run([ORVANE, "-p", str(candidates), str(nClusterings), str(nItems)],
                                    stdout=out, stderr=err).returncode
        self.assertEqual(status, 0)
        return matrix, result

    def heatmap(self, matrix, result):
        png = self.dir / "heatmap.png"
        outcome = run([HEATMAP, str(matrix), str(result), str(png)])
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        self.assertEqual(outcome.stdout, b"")
        return png.read_bytes()

    def testUncertainItemExample(self):
        # Items 0-3 and 4-6 form two clusters; item 7 joins the first in 6 of
        # 10 candidates, the second in 4. The chosen clustering is
        # 1 1 1 1 2 2 2 1, so the order is 0 1 2 3 7 | 4 5 6.
        matrix, result = self.orvane(SOURCE / "examples" / "uncertain-item.txt", 10, 8)
        width, height, rows = decodePng(self.heatmap(matrix, result))
        self.assertEqual((width, height), (256, 256))  # 8 items, 32 pixels each
        cell = 32
        order = [0, 1, 2, 3, 7, 4, 5, 6]
        centre = lambda i, j: rows[order.index(i) * cell + cell // 2][order.index(j) * cell + cell // 2]

        self.assertEqual(centre(0, 1), ALWAYS)  # a pair within the first block
        self.assertEqual(centre(5, 6), ALWAYS)  # within the second
        self.assertEqual(centre(0, 5), NEVER)   # an off-block pair
        withFirst, withSecond = centre(7, 0), centre(7, 5)  # 0.60 and 0.40
        self.assertGreater(luminance(ALWAYS), luminance(withFirst))
        self.assertGreater(luminance(withFirst), luminance(withSecond))
        self.assertGreater(luminance(withSecond), luminance(NEVER))
        # The matrix is symmetric, and so is the picture.
        for y in range(0, height, 7):
            for x in range(0, y, 5):
                self.assertEqual(rows[y][x], rows[x][y])
        # Outlines run along the block edges: first block pixels 0..159,
        # second 160..255, both two pixels wide; the off-block corner has none.
        for lo, hi in ((0, 160), (160, 256)):
            for edge in (lo, lo + 1, hi - 2, hi - 1):
                for a in range(lo, hi, 9):
                    self.assertEqual(rows[edge][a], OUTLINE)
                    self.assertEqual(rows[a][edge], OUTLINE)
        for y in range(0, 160):
            for x in range(160, 256):
                self.assertNotEqual(rows[y][x], OUTLINE)

    def testReadmePictureIsTheUncertainItemExample(self):
        matrix, result = self.orvane(SOURCE / "examples" / "uncertain-item.txt", 10, 8)
        self.assertEqual(self.heatmap(matrix, result), (SOURCE / "doc" / "heatmap-example.png").read_bytes())

    def testEveryExampleGivesADecodablePicture(self):
        for name, k, n in (("three-items", 3, 3), ("well-separated", 50, 30),
                           ("uncertain-item", 10, 8), ("sparse-labels", 5, 6)):
            with self.subTest(example=name):
                matrix, result = self.orvane(SOURCE / "examples" / f"{name}.txt", k, n)
                width, height, rows = decodePng(self.heatmap(matrix, result))
                cell = min(32, 768 // n)
                self.assertEqual((width, height), (n * cell, n * cell))

    def testThousandsOfItemsAreAveragedIntoAtMost4096Pixels(self):
        # 4100 items, even ones in one cluster and odd ones in the other:
        # ordered, the blocks are items 0..2049 and 2050..4099, two items per
        # pixel, so 1025 pixels each.
        nItems = 4100
        candidates = self.dir / "candidates.txt"
        line = " ".join(str(i % 2 * 5 + 3) for i in range(nItems)) + "\n"
        candidates.write_text(line * 3)
        matrix, result = self.orvane(candidates, 3, nItems)
        png = self.heatmap(matrix, result)
        self.assertLess(len(png), 200_000)  # flat areas compress
        width, height, rows = decodePng(png)
        self.assertEqual((width, height), (2050, 2050))
        self.assertEqual(rows[300][700], ALWAYS)
        self.assertEqual(rows[300][1700], NEVER)
        self.assertEqual(rows[1700][1800], ALWAYS)
        self.assertEqual(rows[1024][300], OUTLINE)
        self.assertEqual(rows[1025][1500], OUTLINE)

    def testMeanOfAGroupOfItems(self):
        # 4097 items: two per pixel. Item pairs mix, so a pixel shows the mean
        # of four pairs: a pixel over items {0, 1} x {2, 3} with 0.00, 1.00,
        # 0.00, 1.00 shows 0.50, the colour of an item pair at 0.50.
        nItems = 4097
        candidates = self.dir / "candidates.txt"
        candidates.write_text((" ".join(str(i % 2) for i in range(nItems)) + "\n") * 3)
        matrix, result = self.orvane(candidates, 3, nItems)
        result.write_text(" ".join(["1"] * nItems) + "\n")  # one cluster: items keep their order
        width, height, rows = decodePng(self.heatmap(matrix, result))
        self.assertEqual((width, height), (2049, 2049))
        half = (self.dir / "half.txt", self.dir / "one.txt")
        half[0].write_text("1.00\n0.50 1.00\n")
        half[1].write_text("1 2\n")
        _, _, small = decodePng(self.heatmap(*half))
        self.assertEqual(rows[10][20], small[48][16])

    def testStandardInputAndOutput(self):
        matrix, result = self.orvane(SOURCE / "examples" / "three-items.txt", 3, 3)
        expected = self.heatmap(matrix, result)
        with open(matrix, "rb") as stdin:
            viaStdin = run([HEATMAP, "-", str(result), "-"], stdin=stdin)
        self.assertEqual((viaStdin.returncode, viaStdin.stderr), (0, b""))
        self.assertEqual(viaStdin.stdout, expected)
        with open(result, "rb") as stdin:
            resultStdin = run([HEATMAP, str(matrix), "-", "-"], stdin=stdin)
        self.assertEqual(resultStdin.stdout, expected)

    def testPipelineFromTheManualPage(self):
        result = self.dir / "result.txt"
        png = self.dir / "out.png"
        example = SOURCE / "examples" / "well-separated.txt"
        shell = f"'{ORVANE}' -p '{example}' 50 30 2>&1 >'{result}' | '{HEATMAP}' - '{result}' '{png}'"
        self.assertEqual(subprocess.run(shell, shell=True).returncode, 0)
        matrix, result2 = self.orvane(example, 50, 30)
        self.assertEqual(png.read_bytes(), self.heatmap(matrix, result2))

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizers' shadow memory")
    def testOutOfMemoryNamesTheFile(self):
        nItems = 3000  # the matrix takes 4.5 MB (12 MB while it grows), the image 27 MB
        matrix = self.dir / "m.txt"
        with open(matrix, "w") as f:
            for i in range(nItems):
                f.write("0.00 " * i + "1.00\n")
        result = self.dir / "r.txt"
        result.write_text(" ".join(["1"] * nItems) + "\n")
        png = self.dir / "h.png"
        oddName = self.dir / "m\n.txt"
        oddName.write_bytes(matrix.read_bytes())
        cases = [
            # name, matrix, png, address space in MiB (the tool alone takes about 6), stderr
            ("matrix", str(matrix), str(png), 11, f"{matrix}: out of memory: the matrix does not fit in memory"),
            ("matrix named with a line end", str(oddName), str(png), 11,
             f"{self.dir}/m\\x0a.txt: out of memory: the matrix does not fit in memory"),
            ("matrix from standard input", "-", str(png), 11,
             "standard input: out of memory: the matrix does not fit in memory"),
            ("image", str(matrix), str(png), 24, f"{png}: out of memory: the image does not fit in memory"),
            ("image on standard output", str(matrix), "-", 24,
             "standard output: out of memory: the image does not fit in memory"),
        ]
        for name, matrixArg, pngArg, mebibytes, err in cases:
            with self.subTest(case=name):

                def limitAddressSpace():
                    resource.setrlimit(resource.RLIMIT_AS, (mebibytes << 20, mebibytes << 20))

                with open(matrix, "rb") as stdin:
                    outcome = run([HEATMAP, matrixArg, str(result), pngArg], stdin=stdin,
                                  preexec_fn=limitAddressSpace)
                self.assertEqual(outcome.stderr.decode(), f"orvane-heatmap: {err}\n")
                assertDocumented(self, outcome.stderr.decode())
                self.assertEqual(outcome.returncode, 3)
                self.assertEqual(outcome.stdout, b"")
                self.assertFalse(png.exists())


class BadInput(unittest.TestCase):
    def testCases(self):
        usage = "usage: orvane-heatmap matrix-file result-file png-file\n"
        good = "1.00\n0.50 1.00\n0.00 0.25 1.00\n"
        cases = [
            # name, matrix, result, arguments ({m}, {r}, {png} stand for the files), status, stderr
            ("no arguments", good, "1 1 2\n", [], 1, usage),
            ("two arguments", good, "1 1 2\n", ["{m}", "{r}"], 1, usage),
            ("four arguments", good, "1 1 2\n", ["{m}", "{r}", "{png}", "x"], 1, usage),
            ("standard input twice", good, "1 1 2\n", ["-", "-", "{png}"], 1,
             "orvane-heatmap: the matrix and the result cannot both come from standard input\n"),
            ("missing matrix", None, "1 1 2\n", ["{dir}/none.txt", "{r}", "{png}"], 2,
             "orvane-heatmap: {dir}/none.txt: cannot open the file: No such file or directory\n"),
            ("matrix is a directory", None, "1 1 2\n", ["{dir}", "{r}", "{png}"], 2,
             "orvane-heatmap: {dir}: cannot read the file: Is a directory\n"),
            ("missing result", good, None, ["{m}", "{dir}/none.txt", "{png}"], 2,
             "orvane-heatmap: {dir}/none.txt: cannot open the file: No such file or directory\n"),
            ("empty matrix", "", "\n", None, 2, "orvane-heatmap: {m}: no matrix line; nothing to draw\n"),
            ("line too short", "1.00\n0.50\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2: expected 2 probabilities, found 1; the matrix must be "
             "the triangle that orvane -p prints\n"),
            ("first line too long", "1.00 1.00\n", "1\n", None, 2,
             "orvane-heatmap: {m}: line 1: longer than the 4 bytes of 1 probability as orvane -p "
             "prints it; the matrix must be the triangle that orvane -p prints\n"),
            ("two blanks in a matrix line", "1.00\n0.50  1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2: longer than the 9 bytes of 2 probabilities as orvane -p "
             "prints them; the matrix must be the triangle that orvane -p prints\n"),
            ("blank at the end of a matrix line", "1.00 \n", "1\n", None, 2,
             "orvane-heatmap: {m}: line 1: longer than the 4 bytes of 1 probability as orvane -p "
             "prints it; the matrix must be the triangle that orvane -p prints\n"),
            ("blank line at the end", good + "\n", "1 1 2\n", None, 2,
             "orvane-heatmap: {m}: line 4: expected 4 probabilities, found 0; the matrix must be "
             "the triangle that orvane -p prints\n"),
            ("not a number", "1.00\nabc 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"abc\" is not a probability written like 0.67\n"),
            ("one decimal", "1.00\n0.5 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"0.5\" is not a probability written like 0.67\n"),
            ("negative", "1.00\n-0.50 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"-0.50\" is not a probability written like 0.67\n"),
            ("long token is cut", "1.00\n0.1234567890123456789012345678 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"0.1234567890123456789012\"... is not a "
             "probability written like 0.67\n"),
            # Untrusted bytes are escaped, so that the message stays one line.
            ("escape byte in a field", "1.00\n\x1b[2J 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"\\x1b[2J\" is not a probability written like "
             "0.67\n"),
            ("quote and backslash in a field", "1.00\n\"\\ 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"\\\"\\\\\" is not a probability written like "
             "0.67\n"),
            ("line end in the matrix path", None, "1 1 2\n", ["{dir}/new\nline.txt", "{r}", "{png}"], 2,
             "orvane-heatmap: {dir}/new\\x0aline.txt: cannot open the file: No such file or "
             "directory\n"),
            ("line end in the output path", good, "1 1 2\n", ["{m}", "{r}", "{dir}/no\r\n/h.png"], 4,
             "orvane-heatmap: {dir}/no\\x0d\\x0a/h.png: cannot create the file: No such file or "
             "directory\n"),
            ("above one", "1.00\n1.01 1.00\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 1: \"1.01\" is above 1.00\n"),
            ("diagonal not one", "1.00\n0.50 0.90\n", "1 1\n", None, 2,
             "orvane-heatmap: {m}: line 2, field 2: \"0.90\" stands on the diagonal, which is 1.00\n"),
            ("a message of orvane", "orvane: c.txt: read 0 labels, expected 9\n", "\n", None, 2,
             "orvane-heatmap: {m}: line 1: a message of orvane, not a matrix: orvane: c.txt: read 0 "
             "labels, expected 9\n"),
            ("escape byte in a message of orvane", "orvane: \x1b]0;x\x07.txt: read 0 labels\n", "\n",
             None, 2, "orvane-heatmap: {m}: line 1: a message of orvane, not a matrix: orvane: "
             "\\x1b]0;x\\x07.txt: read 0 labels\n"),
            ("long message of orvane is cut", "orvane: " + "x" * 600 + "\n", "\n", None, 2,
             "orvane-heatmap: {m}: line 1: a message of orvane, not a matrix: orvane: " + "x" * 504 +
             "...\n"),
            ("too few labels", good, "1 1\n", None, 2,
             "orvane-heatmap: {r}: the result line has 2 labels, but the matrix in {m} has 3 items\n"),
            ("too many labels", good, "1 1 2 2\n", None, 2,
             "orvane-heatmap: {r}: the result line has 4 labels, but the matrix in {m} has 3 items\n"),
            ("one label", good, "7\n", None, 2,
             "orvane-heatmap: {r}: the result line has 1 label, but the matrix in {m} has 3 items\n"),
            ("one item", "1.00\n", "7 7\n", None, 2,
             "orvane-heatmap: {r}: the result line has 2 labels, but the matrix in {m} has 1 item\n"),
            ("matrix from standard input named so", good, "1 1\n", ["-", "{r}", "{png}"], 2,
             "orvane-heatmap: {r}: the result line has 2 labels, but the matrix in standard input "
             "has 3 items\n"),
            ("label not a number", good, "1 x 2\n", None, 2,
             "orvane-heatmap: {r}: label 2: \"x\" is not a label (an unsigned decimal integer up "
             "to 4294967295)\n"),
            ("label beyond 32 bits", good, "1 4294967296 2\n", None, 2,
             "orvane-heatmap: {r}: label 2: \"4294967296\" is not a label (an unsigned decimal "
             "integer up to 4294967295)\n"),
            ("signed label", good, "1 -1 2\n", None, 2,
             "orvane-heatmap: {r}: label 2: \"-1\" is not a label (an unsigned decimal integer up "
             "to 4294967295)\n"),
            ("escape byte in a label", good, "1 \x1b 2\n", None, 2,
             "orvane-heatmap: {r}: label 2: \"\\x1b\" is not a label (an unsigned decimal integer up "
             "to 4294967295)\n"),
            ("line end in the result path", good, None, ["{m}", "{dir}/a\nb", "{png}"], 2,
             "orvane-heatmap: {dir}/a\\x0ab: cannot open the file: No such file or directory\n"),
            ("result line too long", good, "1 1" + " " * 30 + "2\n", None, 2,
             "orvane-heatmap: {r}: line 1: longer than 32 bytes, the most that 3 labels take; the "
             "matrix in {m} has 3 items\n"),
            ("result line too long for one item", "1.00\n", "7 7 7 7 7 7\n", None, 2,
             "orvane-heatmap: {r}: line 1: longer than 10 bytes, the most that 1 label takes; the "
             "matrix in {m} has 1 item\n"),
            ("empty result", good, "", None, 2,
             "orvane-heatmap: {r}: empty; expected the result line of orvane\n"),
            ("two result lines", good, "1 1 2\n1 1 2\n", None, 2,
             "orvane-heatmap: {r}: line 2: more than one result line\n"),
            ("output directory missing", good, "1 1 2\n", ["{m}", "{r}", "{dir}/no/h.png"], 4,
             "orvane-heatmap: {dir}/no/h.png: cannot create the file: No such file or directory\n"),
            ("disk full", good, "1 1 2\n", ["{m}", "{r}", "/dev/full"], 4,
             "orvane-heatmap: /dev/full: cannot write the file: No space left on device\n"),
            # Accepted variants: what a careful reader of orvane's output allows.
            ("carriage returns and tabs", "1.00\r\n0.50\t1.00\r\n0.00 0.25\t1.00", "4294967295  7\t7\r\n\t \r\n\n",
             None, 0, ""),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, matrix, result, args, status, err in cases:
                with self.subTest(case=name):
                    paths = {"{m}": f"{tmp}/m.txt", "{r}": f"{tmp}/r.txt", "{png}": f"{tmp}/h.png",
                             "{dir}": tmp}
                    for key, text in (("{m}", matrix), ("{r}", result)):
                        if os.path.exists(paths[key]):
                            os.remove(paths[key])
                        if text is not None:
                            with open(paths[key], "w", newline="") as f:
                                f.write(text)
                    # A file already at the output path stays untouched on bad input.
                    with open(paths["{png}"], "wb") as f:
                        f.write(b"old")

                    def expand(text):
                        for key, value in paths.items():
                            text = text.replace(key, value)
                        return text

                    argv = [expand(a) for a in (args if args is not None else ["{m}", "{r}", "{png}"])]
                    with open(paths["{m}"] if argv[:1] == ["-"] else os.devnull, "rb") as stdin:
                        outcome = run([HEATMAP, *argv], stdin=stdin)
                    self.assertEqual(outcome.stderr.decode(), expand(err))
                    if status != 0:
                        self.assertEqual(outcome.stderr.count(b"\n"), 1)  # one line, however bad the input
                        assertDocumented(self, outcome.stderr.decode())
                    self.assertEqual(outcome.returncode, status)
                    self.assertEqual(outcome.stdout, b"")
                    written = pathlib.Path(paths["{png}"]).read_bytes()
                    if status == 0:
                        decodePng(written)
                    else:
                        self.assertEqual(written, b"old")


class EndlessInput(unittest.TestCase):
    """Input without end, or a line without end: the tool stops at the first
    field that cannot be what it should, or once a line is longer than its
    row can be, and its memory stays that of a small run."""

    WRITTEN_AT_MOST = 64 << 20  # a writer gives up here: a tool that kept it all would show
    STOPPED_BY = 1 << 20        # the reader's block, the pipe's buffer and one write, with room
    # KiB above the peak of a run on a two-item matrix. A child's peak also
    # counts the copy of this process that it was before its exec, the same
    # in both runs: the margin is what the tool may add.
    MORE_MEMORY_AT_MOST = 8 << 10

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.matrix, self.result = self.dir / "m.txt", self.dir / "r.txt"
        self.matrix.write_text("1.00\n0.50 1.00\n")
        self.result.write_text("1 2\n")

    def tearDown(self):
        self.tmp.cleanup()

    def measured(self, args, head=b"", body=None):
        """Runs orvane-heatmap with args, standard input fed `head` then `body`
        over and over until the tool stops reading (when body is given);
        returns (status, stderr, bytes written, peak resident KiB)."""

        def limitAddressSpace():
            if not SANITIZED:  # a guard against a tool that never stops; the sanitizers need more
                resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

        proc = subprocess.Popen([HEATMAP, *args], stdin=subprocess.PIPE if body else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limitAddressSpace)
        written = [0]

        def write():
            fd = proc.stdin.fileno()
            chunk = head + body * ((1 << 16) // len(body))
            try:
                while written[0] < self.WRITTEN_AT_MOST:
                    written[0] += os.write(fd, chunk)
                    chunk = body * ((1 << 16) // len(body))
            except BrokenPipeError:
                pass
            finally:
                proc.stdin.close()

        writer = threading.Thread(target=write)
        if body:
            writer.start()
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        proc.stderr.close()
        if body:
            writer.join()
        return proc.returncode, err.decode(), written[0], usage.ru_maxrss

    def testStopsEarlyWithLittleMemory(self):
        zeros, ones = "\\x00" * 24, "1" * 24
        notProbability = "is not a probability written like 0.67\n"
        notLabel = "is not a label (an unsigned decimal integer up to 4294967295)\n"
        longerThanTwoLabels = ("standard input: line 1: longer than 21 bytes, the most that 2 labels "
                               "take; the matrix in {m} has 2 items\n")
        cases = [
            # name, arguments, what standard input is fed (head, body repeated), stderr after "orvane-heatmap: "
            ("matrix of zero bytes", ["/dev/zero", "{r}"], None,
             f'/dev/zero: line 1, field 1: "{zeros}"... {notProbability}'),
            ("result of zero bytes", ["{m}", "/dev/zero"], None,
             f'/dev/zero: label 1: "{zeros}"... {notLabel}'),
            ("matrix line of ones", ["-", "{r}"], (b"", b"1"),
             f'standard input: line 1, field 1: "{ones}"... {notProbability}'),
            ("matrix line of blanks", ["-", "{r}"], (b"1.00", b" "),
             "standard input: line 1: longer than the 4 bytes of 1 probability as orvane -p prints it; "
             "the matrix must be the triangle that orvane -p prints\n"),
            ("matrix row of probabilities", ["-", "{r}"], (b"1.00\n0.50 1.00", b" 1.00"),
             "standard input: line 2: longer than the 9 bytes of 2 probabilities as orvane -p prints "
             "them; the matrix must be the triangle that orvane -p prints\n"),
            ("result line of labels", ["{m}", "-"], (b"", b"1 "), longerThanTwoLabels),
            ("result line of blanks", ["{m}", "-"], (b"1", b" "), longerThanTwoLabels),
            ("result label of ones", ["{m}", "-"], (b"", b"1"), f'standard input: label 1: "{ones}"... {notLabel}'),
        ]
        _, _, _, baseline = self.measured([str(self.matrix), str(self.result), str(self.dir / "h.png")])
        for name, args, feed, err in cases:
            with self.subTest(case=name):
                png = self.dir / "endless.png"
                argv = [a.replace("{m}", str(self.matrix)).replace("{r}", str(self.result)) for a in args]
                status, stderr, written, peak = self.measured([*argv, str(png)], *(feed or ()))
                self.assertLess(written, self.STOPPED_BY)
                self.assertLess(peak, baseline + self.MORE_MEMORY_AT_MOST)
                self.assertEqual(stderr, "orvane-heatmap: " + err.replace("{m}", str(self.matrix)))
                assertDocumented(self, stderr)
                self.assertEqual(status, 2)
                self.assertFalse(png.exists())


class Replacing(unittest.TestCase):
    """The picture is written whole beside its name and renamed over it only
    once complete: a run that fails leaves the picture that was there, or
    none, and no file of its own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.matrix = self.dir / "m.txt"
        self.result = self.dir / "r.txt"
        with open(self.matrix, "w") as f:
            for i in range(300):
                f.write("".join("%4.2f " % ((i * 7 + j * 3) % 101 / 100) for j in range(i)) + "1.00\n")
        self.result.write_text(" ".join(str(i % 4) for i in range(300)) + "\n")
        self.inputs = {"m.txt", "r.txt"}

    def tearDown(self):
        self.tmp.cleanup()

    def draw(self, png, **kwargs):
        return run([HEATMAP, str(self.matrix), str(self.result), str(png)], **kwargs)

    def testFileSizeLimitLeavesThePictureThatWasThere(self):
        # 1 KiB: the picture takes tens of kilobytes.
        def limitFileSize():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        for existing in (b"the picture that was there", None):
            with self.subTest(existing=existing is not None):
                png = self.dir / "h.png"
                if existing is not None:
                    png.write_bytes(existing)
                outcome = self.draw(png, preexec_fn=limitFileSize)
                self.assertEqual(outcome.stderr.decode(),
                                 f"orvane-heatmap: {png}: cannot write the file: File too large\n")
                assertDocumented(self, outcome.stderr.decode())
                self.assertEqual(outcome.returncode, 4)
                if existing is not None:
                    self.assertEqual(png.read_bytes(), existing)
                    self.assertEqual({p.name for p in self.dir.iterdir()}, self.inputs | {"h.png"})
                    png.unlink()
                else:
                    self.assertEqual({p.name for p in self.dir.iterdir()}, self.inputs)

    def testReplacedPictureKeepsItsModeAndItsLink(self):
        png = self.dir / "h.png"
        png.write_bytes(b"old")
        png.chmod(0o640)
        link = self.dir / "latest.png"
        link.symlink_to("h.png")
        for name in (png, link):
            with self.subTest(name=name.name):
                outcome = self.draw(name)
                self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
                decodePng(png.read_bytes())
                self.assertEqual(png.stat().st_mode & 0o7777, 0o640)
                self.assertTrue(link.is_symlink())
                self.assertEqual({p.name for p in self.dir.iterdir()},
                                 self.inputs | {"h.png", "latest.png"})
                png.write_bytes(b"old")


if __name__ == "__main__":
    unittest.main()
