"""orvane: the least-squares clustering of many sampled clusterings.

A sampler for a Bayesian cluster model writes one clustering of the same
items per saved iteration: a label per item per draw, where only which items
share a label within a draw has meaning. From the draws, orvane estimates
for every pair of items the probability that the two are clustered together
(the fraction of draws that give them the same label), and chooses the draw
whose co-clustering (1 for a pair it puts together, 0 for a pair it keeps
apart) is closest to those probabilities in least squares: the draw with
the fewest expected disagreements with the sampler, one that it visited.

The results are exact and the same as the orvane command line's for the
same labels: the same draw (the first of several with the least score), and
the same probabilities, each a count divided in x87 extended precision and
rounded to double.

    >>> import numpy as np, orvane
    >>> draws = np.array([[1, 1, 2], [7, 7, 3], [1, 2, 2]])
    >>> orvane.least_squares(draws)
    LeastSquares(index=0, labels=array([1, 1, 2]), n_draws=3, n_items=3, n_partitions=2)
    >>> orvane.pair_probabilities(draws)[0, 1]
    0.6666666666666666

least_squares(draws) returns the chosen draw; pair_probabilities(draws) the
matrix of pair probabilities. Both take a 2-D array of integer labels (any
integer dtype, C or Fortran order, views) or a nested sequence of ints, one
row per draw, labels in 0..4294967295, and raise ValueError for anything
else. Ctrl-C interrupts a long run with KeyboardInterrupt.
"""
from orvane._core import LeastSquares, __version__, least_squares, pair_probabilities

__all__ = ["LeastSquares", "least_squares", "pair_probabilities", "__version__"]
