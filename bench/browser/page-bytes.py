#!/usr/bin/env python3
"""What one browser listener costs the network in each of the window's choices: bytes per second
on its stream (the WebSocket as it arrives: messages and their framing), for Quality Low, Normal
and Lossless, Mode Stereo and Mono, at 44.1, 48 and 96 kHz.

    bench/browser/page-bytes.py HOST BUNDLE OUT.json [--seconds=5]

Each case is the built bundle in the headless host in real time on the numbered ramp (stereo),
browser mode and the choice clicked in its window (--click-quality, --click-mode), and one
listener that reads everything it is sent; counted from two seconds after it joined, for
`seconds`. Low's Opus runs at a constant bit rate, so its figure does not depend on the signal.

Needs root: run it in a private network namespace under a private X server
(scripts/private-network.sh --display). Prints the table and writes Google Benchmark JSON for
bench/table.py.
"""
import importlib.util
import json
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from tool_process import ToolProcess, bench_arguments  # noqa: E402

# The listener that browser-cpu.py measures with: the WebSocket handshake, then every byte counted.
browser_cpu_source = importlib.util.spec_from_file_location("browser_cpu", os.path.join(here, "browser-cpu.py"))
browser_cpu = importlib.util.module_from_spec(browser_cpu_source)
browser_cpu_source.loader.exec_module(browser_cpu)

SETTLE_S = 2.0
RATES = (44100, 48000, 96000)
QUALITIES = ("Low", "Normal", "Lossless")
MODES = ("Stereo", "Mono")


def measure(host, bundle, seconds, rate, quality, mode):
    run = ToolProcess([host, "run", bundle, "--realtime", "--signal=ramp", f"--rate={rate}", "--seconds=3600",
                       "--browser-mode", f"--click-quality={quality}", f"--click-mode={mode}"])
    listener = None

    try:
        link = run.wait_for("browser link: ")
        listener = browser_cpu.Listener(link, f"{browser_cpu.LAN}.30")
        time.sleep(SETTLE_S)
        before, t0 = listener.received, time.monotonic()
        time.sleep(seconds)
        return (listener.received - before) / (time.monotonic() - t0)
    finally:
        if listener is not None:
            listener.close()
        run.stop()


def main():
    args, options = bench_arguments(__doc__, 3)
    host, bundle, out = args
    seconds = float(options.get("seconds", 5))
    os.system(f"ip addr add {browser_cpu.LAN}.30/32 dev lo 2>/dev/null")

    figures = {}
    for rate in RATES:
        for quality in QUALITIES:
            for mode in MODES:
                figures[(rate, quality, mode)] = measure(host, bundle, seconds, rate, quality, mode)

    print("Bytes per second per browser listener (its stream as it arrives)")
    print("  ".join(["quality, mode".ljust(18)] + [f"{r / 1000:g} kHz".rjust(22) for r in RATES]))
    for quality in QUALITIES:
        for mode in MODES:
            cells = []
            for rate in RATES:
                b = figures[(rate, quality, mode)]
                lossless = figures[(rate, "Lossless", mode)]
                cells.append(f"{b / 1000:8.1f} kB/s {b * 8 / 1e6:5.2f} Mb {b / lossless:4.2f}".rjust(22))
            print("  ".join([f"{quality}, {mode}".ljust(18)] + cells))
    print("(kB/s = 1000 bytes a second, Mb = Mbit/s; the last figure is against Lossless in the same mode)")

    benchmarks = [{"name": f"PageBytesPerSecond/{q}/{m}/{r}", "run_type": "iteration", "iterations": 1,
                   "real_time": seconds * 1e3, "cpu_time": seconds * 1e3, "time_unit": "ms", "bytes_per_second": b}
                  for (r, q, m), b in figures.items()]
    with open(out, "w") as f:
        json.dump({"context": {"seconds": seconds}, "benchmarks": benchmarks}, f, indent=1)


if __name__ == "__main__":
    main()
