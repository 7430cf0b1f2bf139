"""What the tests share: where the repository is, the command line's output
formats, and an independent count of the pair probabilities."""
import pathlib
import re

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def parse_expected(path):
    """An example's .expected file: (arguments, status, stdout, stderr)."""
    match = re.fullmatch(r"command: orvane (.*)\nstatus: (\d+)\nstdout:\n(.*?)stderr:\n(.*)",
                         path.read_text(), re.DOTALL)
    assert match is not None, f"{path}: not in the form command/status/stdout/stderr"
    return match[1].split(), int(match[2]), match[3], match[4]


def result_line(labels):
    """The line that orvane prints on stdout for the chosen labels."""
    return " ".join(str(int(v)) for v in labels) + "\n"


def matrix_text(matrix):
    """The lower triangle with its diagonal as orvane -p prints it on stderr,
    each entry below the diagonal formatted from the double in `matrix`."""
    lines = []
    for i in range(matrix.shape[0]):
        lines.append("".join("%4.2f " % matrix[i, j] for j in range(i)) + "1.00\n")
    return "".join(lines)


def counted_probabilities(draws):
    """The pair probabilities counted here: for items i and j the number of
    draws that give them the same label, divided in long double (x87
    extended precision on x86-64) and rounded to double."""
    draws = np.asarray(draws)
    n_draws, n_items = draws.shape
    counts = np.empty((n_items, n_items), dtype=np.int64)
    for i in range(n_items):
        counts[i] = (draws == draws[:, i:i + 1]).sum(axis=0)
    return (counts.astype(np.longdouble) / np.longdouble(n_draws)).astype(np.float64)


def n_partitions(draws):
    """The number of distinct partitions: distinct rows relabelled in order
    of first appearance, then counted."""
    canonical = set()
    for row in np.unique(np.asarray(draws), axis=0):
        _, first, inverse = np.unique(row, return_index=True, return_inverse=True)
        canonical.add(tuple(np.argsort(np.argsort(first))[inverse]))
    return len(canonical)
