"""Ctrl-C during a run: the core, polling Python's signal handlers, stops
and the exception the SIGINT handler raised comes out of the call.

The interrupt is made pending with _thread.interrupt_main, exactly as a
SIGINT would leave it, and the call follows with no Python bytecode in
between (both are called from C, by map inside deque), so the only place
the handler can run is the core's own poll; a third step records whether
the call returned before the handler ran.
"""
import _thread
import collections
import functools
import operator
import signal
import threading

import numpy as np
import pytest

import orvane

DRAWS = np.random.default_rng(7).integers(0, 4, size=(50, 40))


def call_interrupted(function, draws, finished):
    steps = [_thread.interrupt_main, functools.partial(function, draws),
             functools.partial(finished.append, True)]
    collections.deque(map(operator.methodcaller("__call__"), steps), maxlen=0)


class Raised(Exception):
    pass


def raise_custom(signum, frame):
    raise Raised(signum)


FUNCTIONS = [orvane.least_squares, orvane.pair_probabilities]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("handler, expected", [
    (signal.default_int_handler, KeyboardInterrupt),
    (raise_custom, Raised),
])
def test_interrupt_raises_what_the_handler_raised(function, handler, expected):
    previous = signal.signal(signal.SIGINT, handler)
    try:
        finished = []
        with pytest.raises(expected):
            call_interrupted(function, DRAWS, finished)
        assert finished == []
    finally:
        signal.signal(signal.SIGINT, previous)
    # The next run is whole.
    assert orvane.least_squares(DRAWS).index == orvane.least_squares(DRAWS.copy()).index
    assert np.array_equal(orvane.pair_probabilities(DRAWS), orvane.pair_probabilities(DRAWS.copy()))


@pytest.mark.parametrize("function", FUNCTIONS)
def test_handler_that_does_not_raise_lets_the_run_finish(function):
    calls = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
    try:
        finished = []
        call_interrupted(function, DRAWS, finished)
        assert finished == [True]
        assert calls == [signal.SIGINT]
    finally:
        signal.signal(signal.SIGINT, previous)


def test_labels_are_those_of_the_draws_scored():
    # The SIGINT handler runs at the core's first poll, while the core
    # scores its copy of the draws; it writes the caller's array there, as
    # another thread could while the GIL is released. The labels returned
    # are those of the chosen row as it was scored.
    draws = DRAWS.copy()
    expected = orvane.least_squares(DRAWS)

    def overwrite(signum, frame):
        draws[:] = 99

    previous = signal.signal(signal.SIGINT, overwrite)
    try:
        steps = [_thread.interrupt_main, functools.partial(orvane.least_squares, draws)]
        result = list(map(operator.methodcaller("__call__"), steps))[1]
    finally:
        signal.signal(signal.SIGINT, previous)
    assert (draws == 99).all(), "the handler did not run"
    assert result.index == expected.index
    assert np.array_equal(result.labels, DRAWS[expected.index])


def test_runs_in_other_threads():
    results = {}

    def run(name, draws):
        results[name] = (orvane.least_squares(draws).index, orvane.pair_probabilities(draws))

    draws = [np.random.default_rng(seed).integers(0, 3, size=(80, 60)) for seed in range(4)]
    threads = [threading.Thread(target=run, args=(i, d)) for i, d in enumerate(draws)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, d in enumerate(draws):
        assert results[i][0] == orvane.least_squares(d).index
        assert np.array_equal(results[i][1], orvane.pair_probabilities(d))
