#!/usr/bin/env python3
"""What the open window costs the host: the headless host's process CPU time with Tessivo's
window open, minus the same without a window, idle (nobody paired) and while a phone streams.

    bench/editor/window-cpu.py HOST PHONE BUNDLE OUT.json [--seconds=10] [--runs=3]

Runs the host in real time on the tone bursts, so the audio thread, the network thread and the
message loop all do what they do in a DAW, and measures from 8 s after the window opened (past
its one automatic update check) for `seconds`. Runs without and with the window alternate, and
the figures are medians, so that other work on the machine weighs on both alike.

Binds UDP port 49320 and opens windows: run it in a private network namespace under a private
X server (scripts/private-network.sh --display). Writes its figures as Google Benchmark JSON, so
bench/table.py reads them with the others.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_process import ToolProcess, process_cpu_seconds, bench_arguments  # noqa: E402

SETTLE_S = 8.0


def measure(host, phone, bundle, seconds, window, streaming):
    """Percent of one core the host process spends over `seconds`, once settled."""
    total = seconds + SETTLE_S + 10
    extra = (["--scan-qr"] if streaming else []) + ([f"--show-editor={total}"] if window else [])
    run = ToolProcess([host, "run", bundle, "--realtime", f"--seconds={total}"] + extra, timeout=20.0)
    receiver = None

    try:
        if streaming:
            link = run.wait_for("pairing link: ")
            receiver = subprocess.Popen([phone, f"--link={link}", "--protocol=2", "--quality=normal",
                                         f"--seconds={total}", "--quiet"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run.wait_for("editor: open" if window else "running: ")
        time.sleep(SETTLE_S)

        cpu0, t0 = process_cpu_seconds(run.process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = process_cpu_seconds(run.process.pid), time.monotonic()

        if receiver is not None and receiver.poll() is not None:
            raise RuntimeError("the phone stopped before the measurement ended")

        return 100.0 * (cpu1 - cpu0) / (t1 - t0)
    finally:
        if receiver is not None:
            receiver.terminate()
            receiver.wait()
        run.stop()


def main():
    args, options = bench_arguments(__doc__, 4)
    host, phone, bundle, out = args
    seconds = float(options.get("seconds", 10))
    runs = int(options.get("runs", 3))

    median = lambda values: sorted(values)[len(values) // 2]
    benchmarks = []

    for streaming in (False, True):
        case = "Streaming" if streaming else "Idle"
        closed, opened = [], []

        for _ in range(runs):
            closed.append(measure(host, phone, bundle, seconds, False, streaming))
            opened.append(measure(host, phone, bundle, seconds, True, streaming))

        differences = [o - c for o, c in zip(opened, closed)]
        print(f"{case.lower()}: window closed " + ", ".join(f"{c:.2f}" for c in closed)
              + "; open " + ", ".join(f"{o:.2f}" for o in opened) + " % of a core", file=sys.stderr)

        benchmarks.append({"name": f"HostCpu_Window_{case}", "run_type": "iteration", "iterations": runs,
                           "real_time": seconds * 1e3, "cpu_time": seconds * 1e3, "time_unit": "ms",
                           "host_cpu_without_window_pct": median(closed),
                           "host_cpu_with_window_pct": median(opened),
                           "window_cpu_pct": median(differences)})

    with open(out, "w") as f:
        json.dump({"context": {"seconds": seconds, "runs": runs}, "benchmarks": benchmarks}, f, indent=1)


if __name__ == "__main__":
    main()
