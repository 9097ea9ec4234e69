#!/usr/bin/env python3
"""What strangers' floods of the web side cost the DAW, and what a phone gets meanwhile: the
headless host runs the plug-in in browser mode in real time (the ramp at 48 kHz stereo) while
tessivo-flood throws each flood at its web port from 1 and from 16 addresses (slow half-requests
from 8, 20 and 60 too), and plays a phone that fetches the page and opens its stream once a
second. Printed per flood: the host's CPU (the whole process, and its busiest thread, by name),
the connections the flood got (the kernel's handshakes, taken in or not), the pings it wrote or
the slow sockets it held, and how many of the phone's tries got the page and their first audio,
how fast (median and slowest, from the first connect); beside the same figures from before.

    bench/web-flood.py HOST BUNDLE FLOOD [--seconds=10] [--cases=KIND:SENDERS,...]

Needs root: run it in a private network namespace under a private X server
(scripts/private-network.sh --display); the flood sends from 127.0.0.2 and up.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_process import ToolProcess, TICKS, bench_arguments  # noqa: E402

CASES = ["none:1", "web-wrong-key:1", "web-wrong-key:16", "web-churn:1", "web-churn:16", "web-pings:1", "web-pings:16",
         "web-slowloris:1", "web-slowloris:8", "web-slowloris:16", "web-slowloris:20", "web-slowloris:60"]
SETTLE_S = 3.0        # between floods: what the last one left closes
MEASURE_FROM_S = 1.0  # the flood's first second (its sockets opening) is left out

# Before the web side paced strangers, measured by this script in the same host on a machine
# shared with other work (15 cores, load 3 to 4): kind:senders -> busiest thread (% of a core),
# the phone's tries that joined.
BEFORE = {
    "none:1": ("1 %", "9 of 9"), "web-wrong-key:1": ("93 %", "9 of 9"), "web-wrong-key:16": ("98 %", "10 of 10"),
    "web-churn:1": ("95 %", "9 of 9"), "web-churn:16": ("86 %", "3 of 10"), "web-pings:1": ("98 %", "9 of 9"),
    "web-pings:16": ("97 %", "0 of 9"), "web-slowloris:1": ("2 %", "9 of 9"), "web-slowloris:8": ("1 %", "0 of 9"),
    "web-slowloris:16": ("62 %", "0 of 10"), "web-slowloris:20": ("60 %", "0 of 9"), "web-slowloris:60": ("66 %", "1 of 10"),
}


def thread_cpu(pid):
    """Every thread's name and CPU seconds so far."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads[tid] = (name, (int(fields[11]) + int(fields[12])) / TICKS)
    return threads


def measure(host, flood, link, kind, senders, seconds):
    extra = ["--sockets=1"] if kind == "web-pings" else []
    if kind == "none":
        kind, senders = "web-churn", 0   # the phone alone
    command = [flood, f"--kind={kind}", f"--link={link}", f"--senders={senders}", f"--seconds={seconds}",
               "--listener-every=1"] + extra
    run = ToolProcess(command, timeout=seconds + 30)
    time.sleep(MEASURE_FROM_S)
    before, t0 = thread_cpu(host.process.pid), time.monotonic()
    time.sleep(seconds - MEASURE_FROM_S - 0.5)
    after, t1 = thread_cpu(host.process.pid), time.monotonic()
    line = run.wait_for("flood: ")
    run.stop()
    figures = dict(kv.split("=", 1) for kv in line.split())

    used = {tid: (after[tid][0], after[tid][1] - before.get(tid, (None, 0.0))[1]) for tid in after}
    busiest = max(used.values(), key=lambda t: t[1])
    total = sum(t[1] for t in used.values())
    span = t1 - t0
    return {"process": 100 * total / span, "busiest": 100 * busiest[1] / span, "busiest_name": busiest[0], **figures}


def main():
    args, options = bench_arguments(__doc__, 3)
    host_path, bundle, flood = args
    seconds = float(options.get("seconds", 10))
    cases = options.get("cases", ",".join(CASES)).split(",")

    host = ToolProcess([host_path, "run", bundle, "--realtime", "--signal=ramp", "--seconds=36000", "--browser-mode"], timeout=60)
    try:
        link = host.wait_for("browser link: ")
        if not link.startswith("http://"):
            sys.exit(f"web-flood.py: no browser link from the host: {link}")
        time.sleep(SETTLE_S)

        print(f"Floods of the web side, {seconds:g} s each, against the plug-in in browser mode in the host; a phone")
        print("fetching the page and opening its stream once a second meanwhile (joined: got its first audio;")
        print("ms: from its first connect to its first audio). Before: the web side without paces or shares.")
        widths = [18, 10, 12, 10, 24, 20, 12, 14]
        row = lambda *cells: print("  ".join(str(c).ljust(w) for c, w in zip(cells, widths)))
        row("", "before", "", "now", "", "", "", "")
        row("flood, addresses", "busiest", "joined", "host CPU", "busiest thread", "flood got", "joined", "ms p50 / max")
        for case in cases:
            kind, senders = case.split(":")
            m = measure(host, flood, link, kind, int(senders), seconds)
            if kind == "web-pings":
                got = f"{float(m['pings_per_s']):,.0f} pings/s"
            elif kind == "web-slowloris":
                got = f"{float(m['held_mean']):.1f} held"
            else:
                got = f"{float(m['connections_per_s']):,.0f} conn/s"
            joined = f"{m['listener_joined']} of {m['listener_tries']}"
            speed = f"{float(m['listener_ms_p50']):.0f} / {float(m['listener_ms_max']):.0f}" if m["listener_joined"] != "0" else "-"
            before = BEFORE.get(case, ("", ""))
            row(f"{kind.replace('web-', '')}, {senders}", before[0], before[1], f"{m['process']:.0f} %",
                f"{m['busiest']:.0f} % ({m['busiest_name']})", got, joined, speed)
            if m.get("listener_failed", "none") != "none":
                print(f"    phone's failed tries, by the step they stopped at: {m['listener_failed']}")
            sys.stdout.flush()
            time.sleep(SETTLE_S)
    finally:
        host.stop()


if __name__ == "__main__":
    main()
