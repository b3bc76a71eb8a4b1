#!/usr/bin/python3
"""Measures the function's cold start: the time from starting its command to its first request to
the Lambda Runtime API, which this script serves on 127.0.0.1 (and never answers: each run is
killed once its first request has arrived).

    cold_start.py RUNS COMMAND...

The command's environment is this one plus AWS_LAMBDA_RUNTIME_API. Prints the median and the
fastest run in milliseconds."""
import os
import socket
import statistics
import subprocess
import sys
import time


def one_run(command, env, listener):
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    listener.settimeout(30)
    try:
        connection, _ = listener.accept()
        connection.settimeout(30)
        first = connection.recv(4096)
        elapsed = time.perf_counter() - start
        connection.close()
    except socket.timeout:
        process.kill()
        raise SystemExit("cold_start: no request to the Runtime API within 30 s: "
                         + process.communicate()[1].decode(errors="replace"))
    process.kill()
    process.wait()
    if not first.startswith(b"GET /2018-06-01/runtime/invocation/next"):
        raise SystemExit("cold_start: unexpected first request: %r" % first[:80])
    return elapsed * 1000.0


def main():
    runs = int(sys.argv[1])
    command = sys.argv[2:]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    env = dict(os.environ)
    env["AWS_LAMBDA_RUNTIME_API"] = "127.0.0.1:%d" % listener.getsockname()[1]
    one_run(command, env, listener)  # warms the page cache
    times = [one_run(command, env, listener) for _ in range(runs)]
    print("median %.1f ms, fastest %.1f ms over %d runs" % (statistics.median(times), min(times), runs))


if __name__ == "__main__":
    main()
