#!/usr/bin/env python3
"""Lists the runs whose results differ between two records of the
differential suite (ORVANE_DIFFERENTIAL_RECORD, tests/differential_test.cpp),
made by two builds: say x86-64 and aarch64 under qemu-user.

    scripts/compare_records.py native.record emulated.record

Exit status 0 when both hold the same runs with the same results, 1 when
some results differ, 2 when the records do not hold the same runs."""
import sys


def load(path):
    runs = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(" ", 9)
            test, run, k, n, p, text_hash, status, out_hash, err_hash = fields[:9]
            text = fields[9] if len(fields) > 9 else None
            runs[(test, int(run))] = ((k, n, p, text_hash), (status, out_hash, err_hash), text)
    return runs


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    first, second = load(sys.argv[1]), load(sys.argv[2])
    if first.keys() != second.keys() or any(first[r][0] != second[r][0] for r in first):
        print("the records hold different runs: not the same suite", file=sys.stderr)
        return 2
    differ = [r for r in sorted(first) if first[r][1] != second[r][1]]
    tests = sorted({r[0] for r in first})
    for test in tests:
        runs = [r for r in first if r[0] == test]
        bad = [r for r in differ if r[0] == test]
        print(f"{test}: {len(runs)} runs, {len(bad)} differ")
    for r in differ:
        (k, n, p, _), _, text = first[r]
        shown = text if text is not None else "(input not recorded: longer than the record keeps)"
        print(f"  {r[0]} run {r[1]}: {k} candidates x {n} items{' -p' if p == '1' else ''}: {shown}")
    print(f"{len(differ)} of {len(first)} runs differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
