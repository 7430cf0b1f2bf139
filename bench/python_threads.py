#!/usr/bin/python3
"""What a busy pure-Python thread costs a long call of the Python module.

Times one call on a generated sampler's chain (nearly every draw new), alone
and with another thread spinning in Python meanwhile, the two alternately,
and prints the median of each and the slowdown; beside the wall time, the
calling thread's processor time (the call's own work: time spent waiting
for the GIL is not in it) and, where the module counts them, how many times
the call took the GIL back. Run it pinned to two processors, so that the two
threads do not share one:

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
    asks = asked()
    start, start_cpu = time.perf_counter(), time.thread_time()
    call()
    seconds, cpu = time.perf_counter() - start, time.thread_time() - start_cpu
    asks = asked() - asks
    if spinner:
        stop.set()
        spinner.join()
    return seconds, cpu, asks


def asked():
    """How many times the module's calls took the GIL back, where it counts
    them (0 otherwise)."""
    import orvane
    counter = getattr(orvane._core, "_python_asks", None)
    return counter() if counter else 0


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
    print(f"orvane {orvane.__version__} from {orvane.__file__}")
    print(f"{args.function} on {args.draws} draws x {args.items} items, {args.rounds} rounds")
    for name, runs in (("alone", alone), ("busy", busy)):
        print(f"{name} wall s: " + " ".join(f"{r[0]:.3f}" for r in runs))
        print(f"{name} cpu s:  " + " ".join(f"{r[1]:.3f}" for r in runs))
        print(f"{name} GIL taken back: " + " ".join(str(r[2]) for r in runs))
    wall = [statistics.median(r[0] for r in runs) for runs in (alone, busy)]
    wait = [statistics.median(r[0] - r[1] for r in runs) for runs in (alone, busy)]
    print(f"median wall: alone {wall[0]:.3f} s, with a busy thread {wall[1]:.3f} s: "
          f"{100 * (wall[1] / wall[0] - 1):+.1f} %")
    print(f"median wall - cpu (time not spent working): alone {wait[0]:.3f} s, "
          f"with a busy thread {wait[1]:.3f} s: {100 * (wait[1] - wait[0]) / wall[0]:+.1f} % "
          "of the call")


if __name__ == "__main__":
    main()
