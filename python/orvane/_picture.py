"""How sure the draws are of a clustering, and its heat map: the pair
probabilities with the items ordered by the clustering, each cluster a
block on the diagonal. Drawing it needs matplotlib, imported only then."""
import numbers

import numpy as np

from orvane import _core


# The cells a side of a drawn heat map by default: beyond it, groups of
# items share a cell holding their mean (a screen shows no more).
DRAWN_CELLS = 1000


class ClusteringSummary:
    """How sure the draws are of a clustering, cluster by cluster and item
    by item, as summarize gives it. Clusters are numbered from 0 in order
    of first appearance.

    Attributes:
        cluster: per item, its cluster (an index into sizes).
        sizes: per cluster, its number of items.
        confidence: per item, its mean pair probability with the other
            members of its cluster (NaN for an item alone in its cluster).
        nearest_cluster: per item, the other cluster with which its mean
            pair probability is the largest (the first on a tie; -1 where
            there is no other cluster).
        nearest_confidence: per item, that mean (NaN where there is none).
        order: the items in the order of the heat map: cluster after
            cluster, and within a cluster by decreasing confidence.
        cluster_starts: per cluster, the position in order of its first
            item, and last n_items.
    """

    __slots__ = ("cluster", "sizes", "confidence", "nearest_cluster", "nearest_confidence",
                 "order", "cluster_starts")

    def __init__(self, fields):
        for name, value in fields.items():
            setattr(self, name, value)

    @property
    def n_items(self):
        return int(self.cluster.size)

    @property
    def n_clusters(self):
        return int(self.sizes.size)

    def __repr__(self):
        return (f"ClusteringSummary(n_items={self.n_items}, n_clusters={self.n_clusters}, "
                f"sizes={np.array_repr(self.sizes, max_line_width=1 << 30)})")

    def __str__(self):
        """A line per cluster: its size, the mean and the least confidence
        of its items, and the item it is least sure of."""
        lines = [f"{self.n_clusters} cluster{'s' if self.n_clusters != 1 else ''} of "
                 f"{self.n_items} item{'s' if self.n_items != 1 else ''}",
                 "cluster   size  mean confidence  least confidence (item)"]
        for k in range(self.n_clusters):
            members = self.order[self.cluster_starts[k]:self.cluster_starts[k + 1]]
            if self.sizes[k] == 1:
                lines.append(f"{k:7d} {self.sizes[k]:6d}                -  -")
                continue
            least = members[-1]  # in decreasing confidence
            lines.append(f"{k:7d} {self.sizes[k]:6d} {np.mean(self.confidence[members]):16.4f}  "
                         f"{self.confidence[least]:.4f} ({least})")
        return "\n".join(lines)


def summarize(draws, labels):
    """summarize(draws, labels) -> ClusteringSummary

    How sure the draws are of the clustering `labels`: per cluster its size;
    per item its confidence (its mean pair probability with the other
    members of its cluster) and the nearest other cluster; and the order of
    the items for a heat map. Each mean is the double nearest to an exact
    quotient of counts.

    Args:
        draws: as for least_squares.
        labels: one clustering of the draws' items, a 1-D array of integer
            labels (a result's labels, a user's estimate, a ground truth).

    Raises:
        ValueError, MemoryError, KeyboardInterrupt: as for expected_loss.

    >>> import numpy as np, orvane
    >>> draws = np.array([[1, 1, 2], [7, 7, 3], [1, 2, 2]])
    >>> summary = orvane.summarize(draws, [1, 1, 2])
    >>> summary.sizes, summary.confidence, summary.nearest_confidence
    (array([2, 1]), array([0.66666667, 0.66666667,        nan]), array([0.        , 0.33333333, 0.16666667]))
    """
    return ClusteringSummary(_core._summarize(draws, labels))


class HeatMap:
    """The pair probabilities in a clustering's order, as heat_map gives them.

    Attributes:
        matrix: the n_cells x n_cells float64 cells, symmetric: with
            group_items 1, entry (x, y) is the pair probability of items
            order[x] and order[y] (the entry of pair_probabilities); with
            groups, the mean over the items of the two groups.
        order: the items in the order of the picture.
        cluster_starts: per cluster, the position in order of its first
            item, and last n_items: cluster k holds the items
            order[cluster_starts[k]:cluster_starts[k + 1]].
        group_items: items per cell's side (the last group may hold fewer):
            cell x holds the items at positions x * group_items up to
            (x + 1) * group_items.
    """

    __slots__ = ("matrix", "order", "cluster_starts", "group_items")

    def __init__(self, matrix, order, cluster_starts, group_items):
        self.matrix, self.order = matrix, order
        self.cluster_starts, self.group_items = cluster_starts, group_items

    @property
    def n_items(self):
        return int(self.order.size)

    def __repr__(self):
        return (f"HeatMap(n_items={self.n_items}, n_clusters={self.cluster_starts.size - 1}, "
                f"group_items={self.group_items}, matrix shape {self.matrix.shape})")

    def plot(self, ax=None, cmap="inferno", outline="cyan"):
        """Draws the heat map on the matplotlib Axes `ax` (a new figure's
        when None), pairs never together dark and pairs always together
        bright (`cmap`, with 0 and 1 at its ends), each cluster's block
        outlined in `outline`, item positions on the axes; returns `ax`.
        Raises ImportError when matplotlib is not installed."""
        pyplot, patches = _matplotlib()
        if ax is None:
            _, ax = pyplot.subplots(figsize=(6, 5))
        n = self.n_items
        edges = np.minimum(np.arange(self.matrix.shape[0] + 1) * self.group_items, n)
        mesh = ax.pcolormesh(edges, edges, self.matrix, cmap=cmap, vmin=0.0, vmax=1.0,
                             shading="flat")
        for start, end in zip(self.cluster_starts[:-1], self.cluster_starts[1:]):
            ax.add_patch(patches.Rectangle((start, start), end - start, end - start, fill=False,
                                           edgecolor=outline, linewidth=1.5))
        ax.set_xlim(0, n)
        ax.set_ylim(n, 0)
        ax.set_aspect("equal")
        ax.set_xlabel("items in the clustering's order")
        ax.figure.colorbar(mesh, ax=ax, label="pair probability")
        return ax


def _matplotlib():
    try:
        import matplotlib.patches as patches
        import matplotlib.pyplot as pyplot
    except ImportError as error:
        raise ImportError(
            "drawing the heat map needs matplotlib, which is not installed (Debian: "
            "apt-get install python3-matplotlib); heat_map(draws, labels).matrix holds the "
            "cells without it") from error
    return pyplot, patches


def _checked_cells(max_cells):
    if max_cells is None:
        return 0xffffffff
    if isinstance(max_cells, (bool, np.bool_)) or not isinstance(max_cells, numbers.Integral):
        raise TypeError(f"max_cells must be an integer or None, not {max_cells!r}")
    if not 1 <= max_cells <= 0xffffffff:
        raise ValueError(f"max_cells is {max_cells}; it must be at least 1")
    return int(max_cells)


def heat_map(draws, labels, max_cells=None):
    """heat_map(draws, labels, max_cells=None) -> HeatMap

    The pair probabilities with the items in the order of summarize(draws,
    labels).order: cluster after cluster, each cluster's surest items
    first. With max_cells None, one cell per pair of items (the matrix of
    pair_probabilities, permuted); otherwise at most max_cells a side, the
    items in groups of the fewest that fit, each cell the mean of its
    block (the double nearest to the exact mean). The pair counts of every
    pair are made: a byte or two a pair, far less than the n_items x
    n_items doubles of the whole matrix.

    Args:
        draws: as for least_squares.
        labels: as for summarize.
        max_cells: None, or the most cells a side, at least 1.

    Raises:
        ValueError, MemoryError, KeyboardInterrupt: as for expected_loss;
        ValueError for max_cells below 1 (or groups of more than 65,536 items).

    >>> import numpy as np, orvane
    >>> draws = np.array([[1, 1, 2], [7, 7, 3], [1, 2, 2]])
    >>> picture = orvane.heat_map(draws, [2, 1, 2])
    >>> picture.order, picture.cluster_starts
    (array([0, 2, 1]), array([0, 2, 3]))
    >>> picture.matrix
    array([[1.        , 0.        , 0.66666667],
           [0.        , 1.        , 0.33333333],
           [0.66666667, 0.33333333, 1.        ]])
    """
    cells = _checked_cells(max_cells)
    summary = ClusteringSummary(_core._summarize(draws, labels))
    matrix, group_items = _core._heat_map_cells(draws, summary.order, cells)
    return HeatMap(matrix, summary.order, summary.cluster_starts, group_items)


def plot_heat_map(draws, labels, ax=None, max_cells=DRAWN_CELLS, cmap="inferno", outline="cyan"):
    """plot_heat_map(draws, labels, ax=None, max_cells=1000, cmap="inferno", outline="cyan")

    Draws heat_map(draws, labels, max_cells) with matplotlib (see
    HeatMap.plot) and returns the Axes. Raises ImportError when matplotlib
    is not installed (Debian: python3-matplotlib).

    >>> import numpy as np, orvane
    >>> draws = np.array([[1, 1, 2], [7, 7, 3], [1, 2, 2]])
    >>> ax = orvane.plot_heat_map(draws, [1, 1, 2])  # doctest: +SKIP
    >>> ax.figure.savefig("heat-map.png")  # doctest: +SKIP
    """
    return heat_map(draws, labels, max_cells).plot(ax=ax, cmap=cmap, outline=outline)


def summary_method(result, draws):
    """summary(draws) -> ClusteringSummary: summarize(draws, self.labels)."""
    return summarize(draws, result.labels)


def heat_map_method(result, draws, max_cells=None):
    """heat_map(draws, max_cells=None) -> HeatMap: heat_map(draws, self.labels, max_cells)."""
    return heat_map(draws, result.labels, max_cells)


def plot_method(result, draws, ax=None, max_cells=DRAWN_CELLS, cmap="inferno", outline="cyan"):
    """plot(draws, ax=None, max_cells=1000, cmap="inferno", outline="cyan") -> Axes:
    plot_heat_map(draws, self.labels, ...)."""
    return plot_heat_map(draws, result.labels, ax, max_cells, cmap, outline)
