#!/usr/bin/python3
"""What a busy pure-Python thread costs a long call of the Python module.

Times one call on a generated sampler's chain (nearly every draw new), alone
and with another thread spinning in Python meanwhile, the two alternately,
and prints the median of each and the slowdown. Run it pinned to two
processors, so that the two threads do not share one:

    taskset -c 2,3 /usr/bin/python3 bench/python_threads.py --module build/python

--module names the folder that holds the built package (the build tree's
python/ folder, or an installed copy); --function least_squares,
minimize_loss or pair_probabilities; --draws and --items the chain's size.
"""
import argparse
import statistics
import sys
import threading
import time

import numpy as np


def chain(n_draws, n_items, n_clusters, moved, seed):
    """A sampler's chain: each draw is the one before with `moved` items
    given random clusters."""
    rng = np.random.default_rng(seed)
    state = rng.integers(0, n_clusters, n_items)
    draws = np.empty((n_draws, n_items), dtype=np.int32)
    for k in range(n_draws):
        state[rng.integers(0, n_items, moved)] = rng.integers(0, n_clusters, moved)
        draws[k] = state
    return draws


def spin(stop, counter):
    """Pure Python work that holds the GIL whenever it runs."""
    n = 0
    while not stop.is_set():
        n += 1
    counter.append(n)


def timed(call, busy):
    stop = threading.Event()
    counter = []
    spinner = threading.Thread(target=spin, args=(stop, counter)) if busy else None
    if spinner:
        spinner.start()
        time.sleep(0.05)  # the spinner is running before the call starts
    start = time.perf_counter()
    call()
    seconds = time.perf_counter() - start
    if spinner:
        stop.set()
        spinner.join()
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", default="build/python")
    parser.add_argument("--function", default="least_squares",
                        choices=["least_squares", "minimize_loss", "pair_probabilities"])
    parser.add_argument("--draws", type=int, default=10000)
    parser.add_argument("--items", type=int, default=6000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, args.module)
    import orvane

    draws = chain(args.draws, args.items, 20, max(1, args.items // 50), seed=1)
    function = getattr(orvane, args.function)
    call = lambda: function(draws)
    call()  # warm: the first run pays for the pages of a fresh process
    alone, busy = [], []
    for _ in range(args.rounds):
        alone.append(timed(call, busy=False))
        busy.append(timed(call, busy=True))
    a, b = statistics.median(alone), statistics.median(busy)
    print(f"orvane {orvane.__version__} from {orvane.__file__}")
    print(f"{args.function} on {args.draws} draws x {args.items} items, {args.rounds} rounds")
    print("alone s:     " + " ".join(f"{t:.3f}" for t in alone))
    print("busy s:      " + " ".join(f"{t:.3f}" for t in busy))
    print(f"median alone {a:.3f} s, with a busy thread {b:.3f} s: {100 * (b / a - 1):+.1f} %")


if __name__ == "__main__":
    main()
