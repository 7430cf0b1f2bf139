"""least_squares and pair_probabilities against the orvane command line (the
binary named by $ORVANE) on a few hundred generated inputs: each written to
a file, run with -p, and the printed labels and matrix compared, byte for
byte, with what the module returns; the matrix also entry for entry with the
probabilities counted here, and the index with the first draw that carries
the printed labels.

The inputs: chains of draws that move a few items at a time, random tables,
sets of draws whose distinct partitions all score alike (every single-item
move of a partition into equal clusters, each draw relabelled with fresh
values, so that only rounding can set the scores apart), labels up to
4294967295, and 65,535 to 70,000 draws, where the pair counts no longer fit
16 bits. Each also gives the same draw and matrix with the portable kernels
forced.
"""
import os
import subprocess

import numpy as np
import pytest

import orvane
from orvane import _core
from support import counted_probabilities, matrix_text, n_partitions, result_line

ORVANE = os.environ.get("ORVANE")
pytestmark = pytest.mark.skipif(not ORVANE, reason="ORVANE (the path of the orvane binary) is not set")

MAX = 4294967295
DTYPES = [np.int64, np.uint32, np.uint64, np.int32, np.uint16, np.int16, np.uint8, np.int8]


def relabelled(rng, row, high=MAX):
    """row with its labels replaced by distinct fresh values in 0..high."""
    values, inverse = np.unique(row, return_inverse=True)
    return rng.choice(high + 1, size=len(values), replace=False)[inverse]


def chain(seed):
    """A sampler's chain: a random start, then each draw moves 0 to 3 items to
    a random cluster; now and then the labels are switched."""
    rng = np.random.default_rng(seed)
    n_items = int(rng.integers(1, 60))
    n_draws = int(rng.integers(1, 150))
    n_clusters = int(rng.integers(1, 8))
    row = rng.integers(0, n_clusters, size=n_items)
    draws = []
    for _ in range(n_draws):
        row = row.copy()
        moved = rng.integers(0, n_items, size=rng.integers(0, 4))
        row[moved] = rng.integers(0, n_clusters + 1, size=len(moved))
        draws.append(relabelled(rng, row, 255) if rng.random() < 0.1 else row)
    return np.array(draws)


def random_table(seed):
    rng = np.random.default_rng(seed)
    shape = (int(rng.integers(1, 60)), int(rng.integers(1, 40)))
    return rng.integers(0, int(rng.integers(1, 6)), size=shape)


def tied_moves(seed):
    """Every move of one item of a partition into k clusters of s items to
    another cluster, in random order, each relabelled with fresh values up to
    4294967295; sometimes with copies of the partition itself or of one move."""
    rng = np.random.default_rng(seed)
    k, s = int(rng.integers(2, 5)), int(rng.integers(2, 6))
    base = np.repeat(np.arange(k), s)
    draws = []
    for item in range(k * s):
        for cluster in range(k):
            if cluster != base[item]:
                moved = base.copy()
                moved[item] = cluster
                draws.append(moved)
    kind = seed % 3
    if kind == 1:
        draws += [base] * int(rng.integers(1, 4))
    elif kind == 2:
        draws += [draws[int(rng.integers(0, len(draws)))]] * 2
    draws = [draws[i] for i in rng.permutation(len(draws))]
    return np.array([relabelled(rng, row) for row in draws], dtype=np.uint32)


def large_labels(seed):
    rng = np.random.default_rng(seed)
    values = np.array([0, 1, MAX - 1, MAX, *rng.integers(0, MAX, size=3, endpoint=True)])
    shape = (int(rng.integers(1, 40)), int(rng.integers(1, 30)))
    return values[rng.integers(0, len(values), size=shape)]


def many_draws(n_draws):
    """n_draws draws of 6 items, a chain that mostly stays put."""
    rng = np.random.default_rng(n_draws)
    row = np.array([0, 0, 1, 1, 2, 2])
    draws = np.empty((n_draws, 6), dtype=np.int64)
    for i in range(n_draws):
        if rng.random() < 0.3:
            row = row.copy()
            row[rng.integers(0, 6)] = rng.integers(0, 4)
        draws[i] = row
    return draws


CASES = (
    [(f"chain-{s}", chain, s) for s in range(120)]
    + [(f"random-{s}", random_table, s) for s in range(80)]
    + [(f"tied-{s}", tied_moves, s) for s in range(45)]
    + [(f"large-labels-{s}", large_labels, s) for s in range(30)]
    + [(f"draws-{n}", many_draws, n) for n in (65535, 65536, 65537, 70000)]
    + [("one-draw", lambda s: np.array([[3, 1, 3, 2]]), 0),
       ("one-item", lambda s: np.array([[5], [6], [5]]), 0),
       ("no-items", lambda s: np.zeros((3, 0), dtype=np.int64), 0)]
)


def run_orvane(draws, path):
    n_draws, n_items = draws.shape
    path.write_text("".join(" ".join(map(str, row)) + "\n" for row in draws.tolist()))
    return subprocess.run([ORVANE, "-p", str(path), str(n_draws), str(n_items)],
                          capture_output=True, text=True)


@pytest.mark.parametrize("name, make, seed", CASES, ids=[c[0] for c in CASES])
def test_agrees_with_the_command_line(name, make, seed, tmp_path):
    draws = make(seed)
    n_draws, n_items = draws.shape
    # Labels of several dtypes, each where the values fit.
    dtype = next(t for t in DTYPES[seed % len(DTYPES):] + DTYPES
                 if draws.size == 0 or (np.iinfo(t).min <= draws.min() and draws.max() <= np.iinfo(t).max))
    typed = draws.astype(dtype)
    if seed % 4 == 1:
        typed = np.asfortranarray(typed)

    run = run_orvane(draws, tmp_path / "draws.txt")
    result = orvane.least_squares(typed)
    matrix = orvane.pair_probabilities(typed)

    assert run.returncode == 0, run.stderr
    assert result_line(result.labels) == run.stdout
    assert matrix_text(matrix) == run.stderr
    assert result.index == next(i for i, row in enumerate(draws) if np.array_equal(row, result.labels))
    assert result.labels.dtype == dtype
    assert (result.n_draws, result.n_items) == (n_draws, n_items)
    assert result.n_partitions == n_partitions(draws)
    if n_draws * n_items * n_items <= 2_000_000:
        assert np.array_equal(matrix, counted_probabilities(draws))


@pytest.mark.parametrize("name, make, seed", CASES, ids=[c[0] for c in CASES])
def test_portable_kernels_give_the_same(name, make, seed):
    """The same draw and matrix with the portable kernels forced as with the
    fastest this processor runs (the same kernels where it has no others)."""
    draws = make(seed)
    fast = orvane.least_squares(draws), orvane.pair_probabilities(draws)
    before = _core._force_portable_kernels(True)
    try:
        assert _core._force_portable_kernels(True)
        portable = orvane.least_squares(draws), orvane.pair_probabilities(draws)
    finally:
        _core._force_portable_kernels(before)
    assert portable[0].index == fast[0].index
    assert np.array_equal(portable[0].labels, fast[0].labels)
    assert portable[0].n_partitions == fast[0].n_partitions
    assert portable[1].tobytes() == fast[1].tobytes()
