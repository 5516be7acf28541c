#!/usr/bin/env python3
"""Appends the gradiometer's three traces to an ASCII file as they would arrive live.

One line per millisecond, "elapsed_s a_nT b_nT difference_nT", written in batches every
BATCH_MS in real time, for SECONDS (or until killed). The values are the same kind of noisy
slow signals the simulated sensors give, so a plotting program following the file draws curves
as dense as the application's. With --prefill P the file starts with P seconds of rows written
at once, so that a program started on it draws a full window from its first update.

    peer-feed.py PATH [SECONDS] [--prefill P]
"""

import argparse
import math
import random
import sys
import time

BATCH_MS = 10


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("seconds", nargs="?", type=float, default=3600.0)
    parser.add_argument("--prefill", type=float, default=0.0)
    args = parser.parse_args()
    rng = random.Random(12345)
    prefill_ms = int(args.prefill * 1000.0)
    start = time.monotonic()
    written = 0
    with open(args.path, "w", buffering=1 << 16) as out:
        while True:
            due = prefill_ms + int((time.monotonic() - start) * 1000.0)
            if due > prefill_ms + args.seconds * 1000.0:
                return 0
            lines = []
            while written < due:
                t = written / 1000.0
                a = 50000.0 + 3.0 * math.sin(t) + rng.uniform(-2.0, 2.0)
                b = 49990.0 + math.cos(7.0 * t) + rng.uniform(-2.0, 2.0)
                lines.append(f"{t:.3f} {a:.3f} {b:.3f} {a - b:.3f}\n")
                written += 1
            if lines:
                out.write("".join(lines))
                out.flush()
            time.sleep(BATCH_MS / 1000.0)


if __name__ == "__main__":
    sys.exit(main())
