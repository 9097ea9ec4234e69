#!/usr/bin/env python3
"""How soon each audio packet leaves after the host block that completes it, in the headless
host's own real-time run, and what the plug-in's network thread costs meanwhile.

    bench/streaming/wire-latency.py HOST PHONE BUNDLE OUT.json [--seconds=8] [--cases=all|rates]

For each case the host feeds the numbered ramp at the pace of the sample rate (--realtime,
--block-log: the monotonic time at which it called processBlock with each block), the reference
phone pairs from the QR code and streams (protocol 2, Normal: 256 frames a packet), and a packet
socket on loopback records every audio packet the plug-in sends, with the kernel's time stamp of
the moment it passed the loopback device (the time it went on the wire). A packet's newest frame
names the block that completed it; the figure is packet time minus that block's processBlock
call. The first second of each stream is left out (the phone's pairing and start).

CPU: the network thread's CPU time (/proc/PID/task/TID/schedstat) over the same window, in % of
one core.

The host runs as root, so its threads get the real-time scheduling they ask for; the cases
marked "ordinary" run it without that right (capsh drops CAP_SYS_NICE), as in a DAW whose user
may not raise priorities: the audio thread and the plug-in's network thread are then ordinary.

Binds UDP port 49320 and reads the window's QR code: run it as root in a private network
namespace under a private X server (scripts/private-network.sh --display). Writes its figures as
Google Benchmark JSON, so that bench/table.py reads them with the others.
"""
import bisect
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_process import ToolProcess, bench_arguments  # noqa: E402

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35
PLUGIN_PORT = 49320
AUDIO_V1 = bytes([4])
AUDIO_V2 = b"TSAU" + bytes([4])
SETTLE_S = 1.0
RAMP_PERIOD = 1 << 22          # frames before the ramp's numbering wraps
NETWORK_THREAD = "TessivoNetworkT"   # the thread's name as the kernel keeps it (15 characters)

# (rate, block, channels, real-time rights): the three rates at a middling block, the extremes of
# block size, mono, and without real-time rights.
RATE_CASES = [(48000, 512, 2, True), (96000, 512, 2, True), (192000, 512, 2, True)]
ALL_CASES = RATE_CASES + [(48000, 32, 2, True), (48000, 2048, 2, True), (48000, 512, 1, True), (192000, 32, 2, True),
                          (192000, 2048, 1, True), (48000, 512, 2, False), (192000, 32, 2, False)]
WITHOUT_REALTIME = ["capsh", "--drop=cap_sys_nice", "--", "-c", 'exec "$@"', "wire-latency"]


def frame_of(value):
    """The frame number a channel-0 ramp sample names (TestSignal::frameOf)."""
    n = round(value * 16777216.0)
    return n // 2 if n % 2 == 0 else -1


class Capture:
    """Every audio datagram leaving UDP port 49320 on loopback, with the kernel's time stamp,
    converted to the monotonic clock the host's block log uses."""

    def __init__(self, channels):
        self.channels = channels
        self.packets = []          # (monotonic ms, newest frame)
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.offset_ns = self._realtime_minus_monotonic()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def _realtime_minus_monotonic():
        best = None
        for _ in range(50):
            m0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            r = time.clock_gettime_ns(time.CLOCK_REALTIME)
            m1 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            if best is None or m1 - m0 < best[0]:
                best = (m1 - m0, r - (m0 + m1) // 2)
        return best[1]

    def _run(self):
        while not self.stop:
            try:
                data, ancillary, _, address = self.sock.recvmsg(65536, 64)
            except socket.timeout:
                continue
            if address[2] != PACKET_OUTGOING or len(data) < 28 or data[9] != socket.IPPROTO_UDP:
                continue
            ihl = (data[0] & 0x0f) * 4
            source_port = struct.unpack_from("!H", data, ihl)[0]
            payload = data[ihl + 8:]
            # Protocol 1 starts with the type; protocol 2 with "TSAU", then the type.
            if source_port != PLUGIN_PORT or not (payload[:1] == AUDIO_V1 or payload[:5] == AUDIO_V2):
                continue
            stamp = next((struct.unpack("=qq", d[:16]) for level, kind, d in ancillary
                          if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS), None)
            if stamp is None:
                continue
            realtime_ns = stamp[0] * 1_000_000_000 + stamp[1]
            newest = struct.unpack_from("<f", payload, len(payload) - 4 * self.channels)[0]
            self.packets.append(((realtime_ns - self.offset_ns) / 1e6, frame_of(newest)))

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


class Host(ToolProcess):
    """One run of the headless host, and its network thread's CPU time."""

    def __init__(self, host, bundle, args, realtime_rights=True):
        super().__init__(([] if realtime_rights else WITHOUT_REALTIME) + [host, "run", bundle] + args, timeout=60.0)

    def network_thread_cpu_ns(self):
        for tid in os.listdir(f"/proc/{self.process.pid}/task"):
            task = f"/proc/{self.process.pid}/task/{tid}"
            with open(f"{task}/comm") as f:
                if f.read().strip() == NETWORK_THREAD:
                    with open(f"{task}/schedstat") as s:
                        return int(s.read().split()[0])
        raise RuntimeError("no network thread in the host")


def read_block_log(path):
    starts, times = [], []
    with open(path) as f:
        for line in f:
            frame, ms = line.split()
            starts.append(int(frame))
            times.append(float(ms))
    return starts, times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(-(-p * len(ordered) // 1)) - 1))]


def measure(host, phone, bundle, rate, block, channels, realtime_rights, seconds, folder):
    log = os.path.join(folder, f"blocks-{rate}-{block}-{channels}-{realtime_rights}")
    total = seconds + SETTLE_S + 6
    capture = Capture(channels)
    run = Host(host, bundle, ["--realtime", "--signal=ramp", f"--rate={rate}", f"--block={block}",
                              f"--channels={channels}", f"--seconds={total}", f"--block-log={log}", "--scan-qr"],
               realtime_rights)
    receiver = None

    try:
        link = run.wait_for("pairing link: ")
        receiver = subprocess.Popen([phone, f"--link={link}", "--protocol=2", "--quality=normal",
                                     f"--seconds={total}", "--quiet"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not capture.packets and receiver.poll() is None:
            time.sleep(0.05)
        time.sleep(SETTLE_S)

        first = len(capture.packets)
        cpu0, t0 = run.network_thread_cpu_ns(), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = run.network_thread_cpu_ns(), time.monotonic()
        last = len(capture.packets)

        if receiver.poll() is not None:
            raise RuntimeError("the phone stopped before the measurement ended")
    finally:
        if receiver is not None:
            receiver.terminate()
            receiver.wait()
        run.stop()
        capture.close()

    starts, times = read_block_log(log)
    delays = []

    for sent_ms, newest in capture.packets[first:last]:
        fed = bisect.bisect_right(times, sent_ms) - 1
        if newest < 0 or fed < 0:
            continue
        # The ramp's numbering wraps, the block log counts on: the newest frame sent is at most
        # the end of the block fed last.
        newest += (starts[fed] + block - newest) // RAMP_PERIOD * RAMP_PERIOD
        index = bisect.bisect_right(starts, newest) - 1
        if index >= 0:
            delays.append(sent_ms - times[index])

    if not delays:
        raise RuntimeError(f"no packets matched to blocks at {rate} Hz, {block} frames")

    return {"p50": percentile(delays, 0.5), "p99": percentile(delays, 0.99), "max": max(delays),
            "min": min(delays), "packets": len(delays), "cpu": 100.0 * (cpu1 - cpu0) / 1e9 / (t1 - t0)}


def main():
    args, options = bench_arguments(__doc__, 4)
    host, phone, bundle, out = args
    seconds = float(options.get("seconds", 8))
    cases = RATE_CASES if options.get("cases", "all") == "rates" else ALL_CASES
    benchmarks = []

    with tempfile.TemporaryDirectory() as folder:
        for rate, block, channels, realtime_rights in cases:
            f = measure(host, phone, bundle, rate, block, channels, realtime_rights, seconds, folder)
            ordinary = "" if realtime_rights else "/ordinary"
            print(f"{rate} Hz, block {block}, {channels} ch{', ordinary threads' if ordinary else ''}: block to wire "
                  f"p50 {f['p50']:.3f} ms, p99 {f['p99']:.3f} ms, max {f['max']:.3f} ms, min {f['min']:.3f} ms, "
                  f"{f['packets']} packets; network thread {f['cpu']:.2f} % of a core", file=sys.stderr)
            benchmarks.append({"name": f"BlockToWire/{rate}/{block}/{channels}{ordinary}", "run_type": "iteration",
                               "iterations": 1, "real_time": seconds * 1e3, "cpu_time": seconds * 1e3, "time_unit": "ms",
                               "wire_p50_ms": f["p50"], "wire_p99_ms": f["p99"], "wire_max_ms": f["max"],
                               "wire_min_ms": f["min"], "packets": f["packets"], "net_cpu_pct": f["cpu"]})

    with open(out, "w") as f:
        json.dump({"context": {"seconds": seconds}, "benchmarks": benchmarks}, f, indent=1)


if __name__ == "__main__":
    main()
