"""The examples shipped in examples/: least_squares chooses the labels that
the command line prints, and pair_probabilities gives the matrix it prints;
the Python examples of the READMEs and the package's docstring example run
as shown, and the module's README is its description as a package."""
import doctest
import re
import subprocess
import sys

import numpy as np
import pytest

import orvane
from support import EXAMPLES, ROOT, matrix_text, parse_expected, result_line

EXPECTED = sorted(EXAMPLES.glob("*.expected"))


def load_example(path):
    """The labels of an example as a draws x items array, the counts taken
    from its command line."""
    args, _, _, _ = parse_expected(path)
    assert args[0] == "-p" and args[1] == f"examples/{path.stem}.txt"
    n_draws, n_items = int(args[2]), int(args[3])
    labels = [int(token) for token in (ROOT / args[1]).read_text().split()]
    assert len(labels) == n_draws * n_items
    return np.array(labels, dtype=np.int64).reshape(n_draws, n_items)


def test_every_example_is_covered():
    assert len(EXPECTED) >= 4
    assert {p.stem for p in EXPECTED} == {p.stem for p in EXAMPLES.glob("*.txt")}


@pytest.mark.parametrize("path", EXPECTED, ids=lambda p: p.stem)
def test_example_gives_the_expected_labels(path):
    _, status, stdout, _ = parse_expected(path)
    draws = load_example(path)
    result = orvane.least_squares(draws)
    assert status == 0
    assert result_line(result.labels) == stdout
    assert np.array_equal(result.labels, draws[result.index])
    assert (result.n_draws, result.n_items) == draws.shape


@pytest.mark.parametrize("path", EXPECTED, ids=lambda p: p.stem)
def test_example_gives_the_expected_matrix(path):
    _, _, _, stderr = parse_expected(path)
    matrix = orvane.pair_probabilities(load_example(path))
    assert matrix.dtype == np.float64
    assert np.array_equal(matrix, matrix.T)
    assert np.all(np.diag(matrix) == 1.0)
    assert matrix_text(matrix) == stderr


@pytest.mark.parametrize("name, index, n_partitions", [
    ("three-items", 0, 2),
    ("uncertain-item", 0, 2),
    # The winning grouping first occurs in draw 1, with its own labels.
    ("sparse-labels", 1, 3),
])
def test_example_result_fields(name, index, n_partitions):
    result = orvane.least_squares(load_example(EXAMPLES / f"{name}.expected"))
    assert (result.index, result.n_partitions) == (index, n_partitions)


def test_readme_python_example_prints_what_the_readme_says():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n### Python\n", 1)[1].split("\n#", 1)[0]
    code, shown = re.search(r"```python\n(.*?)```\n.*?```\n(.*?)```", section, re.DOTALL).groups()
    run = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True)
    assert run.stderr == ""
    assert run.stdout == shown


def test_package_description_is_the_module_readme():
    described = subprocess.run([sys.executable, "setup.py", "--long-description"], cwd=ROOT / "python",
                               capture_output=True, text=True)
    assert described.returncode == 0, described.stderr
    assert described.stdout.rstrip("\n") == (ROOT / "python" / "README.md").read_text().rstrip("\n")


def test_python_readme_quick_start_prints_what_it_says(tmp_path):
    readme = (ROOT / "python" / "README.md").read_text()
    section = readme.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.DOTALL)
    code, shown = re.search(r"```python\n(.*?)```\n.*?```\n(.*?)```", section, re.DOTALL).groups()
    run = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True)
    assert run.stderr == ""
    assert run.stdout == shown
    # The drawing, where matplotlib is installed, writes its picture.
    pytest.importorskip("matplotlib")
    drawing = "import matplotlib; matplotlib.use('Agg')\n" + code.replace(
        '"examples/', f'"{ROOT}/examples/') + blocks[1]
    run = subprocess.run([sys.executable, "-c", drawing], cwd=tmp_path, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "heat-map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_package_docstring_example():
    failures, tried = doctest.testmod(orvane, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0
    assert failures == 0


@pytest.mark.parametrize("module", ["orvane._loss", "orvane._ball", "orvane._picture"])
def test_function_docstring_examples(module):
    import importlib
    failures, tried = doctest.testmod(importlib.import_module(module),
                                      optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0
    assert failures == 0
