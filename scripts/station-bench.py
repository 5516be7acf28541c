#!/usr/bin/env python3
"""Many simulated stations through one local broker into one collector, end to end.

For each station count N: starts a Mosquitto broker on 127.0.0.1, one vantrel-collect and N
vantrel-record --simulate stations at RATE ms publishing to it, lets them run for SECONDS, and
prints:
  - pairs per second written by the collector (end to end), against N x 1000 / RATE expected;
  - latency from the station's row (its pc_time_utc, stamped when the pair was written) to the
    moment the same row is seen in the collector's file, median and 99th percentile;
  - CPU per station (each recorder runs its two simulated sensors in its own process, so their
    work is counted in it) and of the collector and the broker, in % of one core;
  - whether every collected file equals its station's file once the stations have stopped.

The collector's files are read every POLL_MS, which bounds the latency's resolution.

    station-bench.py --record BIN --collect BIN [--stations 1,5,20] [--seconds 30] [--rate 1]
                     [--keep]
"""

import argparse
import datetime
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

POLL_MS = 5
WARM_UP_S = 5.0
CATCH_UP_S = 60.0


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_ticks(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except OSError:
        return 0


def row_time(line: bytes) -> float:
    """The row's pc_time_utc as seconds since the epoch."""
    stamp = line.split(b",", 1)[0].decode()
    return datetime.datetime.fromisoformat(stamp).timestamp()


class Follower:
    """Reads the complete lines appended to a file that may not exist yet."""

    def __init__(self, path: str):
        self.path = path
        self.handle = None
        self.rest = b""
        self.lines = 0

    def new_lines(self):
        if self.handle is None:
            try:
                self.handle = open(self.path, "rb")
            except OSError:
                return []
        data = self.rest + self.handle.read()
        parts = data.split(b"\n")
        self.rest = parts.pop()
        self.lines += len(parts)
        return parts


def wait_for_port(port: int, seconds: float) -> None:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"the broker did not listen on port {port}")


def run_round(args, count: int) -> dict:
    folder = tempfile.mkdtemp(prefix=f"stations{count}-")
    port = free_port()
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as out:
        out.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    broker = subprocess.Popen(["mosquitto", "-c", config], **quiet)
    processes = [broker]
    try:
        wait_for_port(port, 10.0)
        collected = os.path.join(folder, "collected")
        collector = subprocess.Popen(
            [args.collect, f"mqtt://127.0.0.1:{port}", "--out", collected], **quiet)
        processes.append(collector)
        stations = []
        for i in range(count):
            name = f"st{i + 1}"
            os.makedirs(os.path.join(folder, name))
            out = os.path.join(folder, name, f"{name}.csv")
            station = subprocess.Popen(
                [args.record, "--simulate", "--rate", str(args.rate), "--duration",
                 f"{args.seconds + WARM_UP_S + 5:.0f}", "--out", out, "--quiet",
                 "--publish", f"mqtt://127.0.0.1:{port}/{name}"], **quiet)
            processes.append(station)
            stations.append((name, station,
                             os.path.join(folder, name, f"{name}_gradiometer.csv"),
                             os.path.join(collected, name, f"{name}_gradiometer.csv")))
        followers = [Follower(collected_path) for _, _, _, collected_path in stations]

        latencies = []
        rows_in_window = 0
        measuring = False
        start = time.monotonic() + WARM_UP_S
        end = start + args.seconds
        ticks_before = {}
        while time.monotonic() < end:
            now_mono = time.monotonic()
            if not measuring and now_mono >= start:
                measuring = True
                ticks_before = {p.pid: cpu_ticks(p.pid) for p in processes}
                wall_start = now_mono
            now = time.time()
            for follower in followers:
                for line in follower.new_lines():
                    if not measuring or not line or line.startswith(b"pc_time_utc"):
                        continue
                    rows_in_window += 1
                    latencies.append(now - row_time(line))
            time.sleep(POLL_MS / 1000.0)
        wall = time.monotonic() - wall_start
        hz = os.sysconf("SC_CLK_TCK")
        cpu = {pid: 100.0 * (cpu_ticks(pid) - before) / hz / wall
               for pid, before in ticks_before.items()}

        # Stations stop by their --duration; the collector then has the last batches to write.
        for _, station, _, _ in stations:
            station.wait(timeout=120)
        equal = False
        deadline = time.monotonic() + CATCH_UP_S
        while time.monotonic() < deadline:
            equal = all(os.path.exists(c) and open(s, "rb").read() == open(c, "rb").read()
                        for _, _, s, c in stations)
            if equal:
                break
            time.sleep(0.5)
        latencies.sort()
        station_cpu = [cpu[s.pid] for _, s, _, _ in stations]
        return {
            "stations": count,
            "pairs_per_s": rows_in_window / wall,
            "expected": count * 1000.0 / args.rate,
            "median_ms": 1000.0 * statistics.median(latencies) if latencies else float("nan"),
            "p99_ms": 1000.0 * latencies[int(0.99 * (len(latencies) - 1))]
            if latencies else float("nan"),
            "station_cpu": statistics.median(station_cpu) if station_cpu else 0.0,
            "collector_cpu": cpu[collector.pid],
            "broker_cpu": cpu[broker.pid],
            "equal": equal,
        }
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=40)
                except subprocess.TimeoutExpired:
                    process.kill()
        if args.keep:
            print(f"kept {folder}", flush=True)
        else:
            shutil.rmtree(folder, ignore_errors=True)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--collect", required=True)
    parser.add_argument("--stations", default="1,5,20")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rate", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep each round's folder")
    args = parser.parse_args()
    print(f"load before: {os.getloadavg()[0]:.2f}; {args.seconds:.0f} s per round after "
          f"{WARM_UP_S:.0f} s warm-up, stations at {args.rate} ms; latency read every {POLL_MS} ms")
    print(f"{'stations':>8} {'pairs/s':>10} {'expected':>9} {'median ms':>10} {'p99 ms':>8} "
          f"{'CPU/station %':>14} {'collector %':>12} {'broker %':>9}  files equal")
    failed = False
    for count in (int(n) for n in args.stations.split(",")):
        r = run_round(args, count)
        print(f"{r['stations']:>8} {r['pairs_per_s']:>10.0f} {r['expected']:>9.0f} "
              f"{r['median_ms']:>10.1f} {r['p99_ms']:>8.1f} {r['station_cpu']:>14.1f} "
              f"{r['collector_cpu']:>12.1f} {r['broker_cpu']:>9.1f}  "
              f"{'yes' if r['equal'] else 'NO'}", flush=True)
        failed = failed or not r["equal"]
    print(f"load after: {os.getloadavg()[0]:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
