#!/usr/bin/env python3
"""What serving phone browsers costs: the headless host's process CPU with Tessivo's browser mode
off, on with nobody listening, and with 1 and 8 browsers listening; and, for comparison, the
standalone bridge (tessivo-bridge) serving the same listeners beside an ordinary host.

    bench/browser/browser-cpu.py HOST BRIDGE BUNDLE OUT.json [--seconds=10] [--runs=3]

The host runs in real time on the numbered ramp at 48 kHz stereo. Listeners are WebSocket
clients that read everything they are sent, each from an address of its own on the test network
(the bridge takes at most a few sockets from one address). Measures from a few seconds after the
listeners joined, for `seconds`; the cases alternate and the figures are medians.

Needs root: run it in a private network namespace under a private X server
(scripts/private-network.sh --display). Writes Google Benchmark JSON for bench/table.py.
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_process import ToolProcess, process_cpu_seconds, bench_arguments  # noqa: E402

SETTLE_S = 4.0
LAN = "192.168.137"


class Listener:
    """A browser's stream: the WebSocket handshake, then every byte read and counted."""

    def __init__(self, link, local_address):
        match = re.match(r"http://([\d.]+):(\d+)/\?k=([0-9a-f]+)$", link)
        host, port, key = match.group(1), int(match.group(2)), match.group(3)
        self.received = 0
        self.sock = socket.socket()
        self.sock.bind((local_address, 0))
        self.sock.connect((host, port))
        self.sock.sendall((f"GET /stream?k={key} HTTP/1.1\r\nHost: {host}:{port}\r\nOrigin: http://{host}:{port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                           f"Sec-WebSocket-Key: {base64.b64encode(os.urandom(16)).decode()}\r\n\r\n").encode())
        answer = self.sock.recv(4096)
        if not answer.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"refused: {answer[:40]}")
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.received += len(chunk)
        except OSError:
            return

    def close(self):
        self.sock.close()


def measure(host, bridge, bundle, seconds, case, listeners):
    """Percent of one core: the host's (plug-in serving) or the standalone bridge's."""
    total = 3600
    extra = ["--browser-mode", "--click-quality=Lossless"] if case == "plugin" else ["--scan-qr"]
    run = ToolProcess([host, "run", bundle, "--realtime", "--signal=ramp", f"--seconds={total}"] + extra)
    served, joined = None, []

    try:
        if case == "plugin":
            link, measured = run.wait_for("browser link: "), run
        else:
            run.wait_for("pairing link: ")
            link = None
            if case == "bridge":
                pairing = run.wait_for("pairing link: ")
                served = ToolProcess([bridge, f"--link={pairing}", f"--web-address={LAN}.5", f"--seconds={total}", "--quiet"])
                link = served.wait_for("web: ")
            measured = served if served is not None else run

        for i in range(listeners):
            joined.append(Listener(link, f"{LAN}.{30 + i}"))

        time.sleep(SETTLE_S)
        before = [l.received for l in joined]
        cpu0, t0 = process_cpu_seconds(measured.process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = process_cpu_seconds(measured.process.pid), time.monotonic()

        for l, b in zip(joined, before):
            if l.received - b < seconds * 48000 * 8 * 0.5:
                raise RuntimeError(f"a listener got only {l.received - b} bytes in {seconds} s")

        return 100.0 * (cpu1 - cpu0) / (t1 - t0)
    finally:
        for l in joined:
            l.close()
        if served is not None:
            served.stop()
        run.stop()


def main():
    args, options = bench_arguments(__doc__, 4)
    host, bridge, bundle, out = args
    seconds = float(options.get("seconds", 10))
    runs = int(options.get("runs", 3))

    for i in range(8):
        subprocess.run(["ip", "addr", "add", f"{LAN}.{30 + i}/32", "dev", "lo"], stderr=subprocess.DEVNULL)

    cases = [("HostCpu_BrowserModeOff", "off", 0), ("HostCpu_BrowserModeOn_NoListener", "plugin", 0),
             ("HostCpu_BrowserModeOn_1Listener", "plugin", 1), ("HostCpu_BrowserModeOn_8Listeners", "plugin", 8),
             ("BridgeCpu_1Listener", "bridge", 1), ("BridgeCpu_8Listeners", "bridge", 8)]
    figures = {name: [] for name, _, _ in cases}

    for _ in range(runs):
        for name, case, listeners in cases:
            figures[name].append(measure(host, bridge, bundle, seconds, case, listeners))

    median = lambda values: sorted(values)[len(values) // 2]
    benchmarks = []

    for name, _, _ in cases:
        print(f"{name}: " + ", ".join(f"{v:.2f}" for v in figures[name]) + " % of a core", file=sys.stderr)
        benchmarks.append({"name": name, "run_type": "iteration", "iterations": runs,
                           "real_time": seconds * 1e3, "cpu_time": seconds * 1e3, "time_unit": "ms",
                           "cpu_pct": median(figures[name])})

    with open(out, "w") as f:
        json.dump({"context": {"seconds": seconds, "runs": runs}, "benchmarks": benchmarks}, f, indent=1)


if __name__ == "__main__":
    main()
