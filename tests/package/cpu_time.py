#!/usr/bin/python3
"""Compares the CPU time (user + sys) of two commands in paired runs: each round runs the first
command, then the second, so that a change in the machine's load falls on both alike.

    cpu_time.py RUNS COMMAND_A... -- COMMAND_B...

Each command must exit 0; its output is discarded. Prints the median CPU milliseconds of each and
the median of the per-round ratios A / B."""
import os
import statistics
import subprocess
import sys


def cpu_ms(command):
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("cpu_time: %s failed with %d" % (" ".join(command), os.waitstatus_to_exitcode(status)))
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def main():
    runs = int(sys.argv[1])
    rest = sys.argv[2:]
    if "--" not in rest:
        raise SystemExit(__doc__)
    split = rest.index("--")
    first, second = rest[:split], rest[split + 1:]
    cpu_ms(first), cpu_ms(second)  # warms the page cache
    pairs = [(cpu_ms(first), cpu_ms(second)) for _ in range(runs)]
    a = statistics.median(p[0] for p in pairs)
    b = statistics.median(p[1] for p in pairs)
    # A run can take less than the clock's tick: a ratio of such a round says nothing.
    ratio = statistics.median(p[0] / p[1] for p in pairs if p[1] > 0) if any(p[1] > 0 for p in pairs) else float("nan")
    print("%.2f ms against %.2f ms CPU (ratio %.2f), medians of %d paired runs" % (a, b, ratio, runs))


if __name__ == "__main__":
    main()
