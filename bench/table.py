#!/usr/bin/env python3
"""Formats Tessivo's benchmark results (Google Benchmark JSON) as one table."""
import json
import sys

results = {}
floods = []
for path in sys.argv[1:]:
    with open(path) as f:
        if path.endswith(".json"):
            for b in json.load(f)["benchmarks"]:
                results[b["name"]] = b
        else:
            # tessivo-flood's lines: "flood: key=value ..."
            floods += [dict(kv.split("=", 1) for kv in line.split()[1:]) for line in f if line.startswith("flood:")]

scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Block to packet on the wire before the network thread followed the blocks' rhythm (it polled for
# 1 ms, sent at most four packets and paused 2 ms), measured by bench/streaming/wire-latency.py in
# the same host on a quiet machine (load 0.3): (rate, block, channels, ordinary threads) -> p50,
# p99, max (ms), network thread CPU (%).
WIRE_BEFORE = {
    (48000, 512, 2, False): (1.58, 3.08, 3.13, 0.70),
    (96000, 512, 2, False): (1.57, 3.11, 3.17, 0.98),
    (192000, 512, 2, False): (1.60, 3.13, 3.32, 1.23),
    (48000, 32, 2, False): (1.57, 3.10, 3.16, 0.73),
    (48000, 2048, 2, False): (2.15, 4.27, 4.31, 0.88),
    (48000, 512, 1, False): (1.58, 3.10, 3.15, 0.78),
    (192000, 32, 2, False): (1.62, 3.16, 3.42, 1.92),
    (192000, 2048, 1, False): (2.19, 4.15, 4.32, 1.16),
    (48000, 512, 2, True): (1.56, 3.13, 3.21, 1.13),
    (192000, 32, 2, True): (1.60, 3.13, 3.33, 1.43),
}

def ns(name):
    b = results.get(name)
    return b["real_time"] * scale[b["time_unit"]] if b else float("nan")

def counter(name, key):
    b = results.get(name)
    return b.get(key, float("nan")) if b else float("nan")

def row(*cells):
    print("  ".join(str(c).ljust(w) for c, w in zip(cells, widths)))

print()
print("processBlock, stereo, per block, back to back")
widths = [8, 16, 16, 16, 16, 22, 10]
row("frames", "streaming off", "streaming on", "ring copy alone", "memcpy", "memcpy into a ring", "on/memcpy")
for frames in (128, 512):
    off = ns(f"BM_ProcessBlockStreamingOff/{frames}")
    on = ns(f"BM_ProcessBlockStreamingOn/{frames}/iterations:150/manual_time")
    ring = ns(f"BM_RingWriteOnly/{frames}")
    plain = ns(f"BM_MemcpyOfABlock/{frames}")
    copy = ns(f"BM_MemcpyIntoARing/{frames}")
    row(frames, f"{off:.1f} ns", f"{on:.1f} ns", f"{ring:.1f} ns", f"{plain:.1f} ns", f"{copy:.1f} ns", f"{on / copy:.2f}x")
print("(streaming on = the denormal mode, the counters, the interleaving copy into the ring and the block's stamp;")
print(" memcpy moves the same bytes without interleaving them)")
if any(name.startswith("BM_ProcessBlockStreamingOnInRealTime/") for name in results):
    widths = [8, 16, 16]
    row("frames", "median", "p99")
    for frames in (128, 512):
        name = f"BM_ProcessBlockStreamingOnInRealTime/{frames}/iterations:1/manual_time"
        row(frames, f"{counter(name, 'median_ns'):.1f} ns", f"{counter(name, 'p99_ns'):.1f} ns")
    print("(streaming on at the pace of 48 kHz, as a DAW calls it, each call timed on its own: back to back the")
    print(" network thread reads the ring while the batch is written, which costs the writer its caches)")

print()
print("Stream on loopback, 3 s each, real-time host")
widths = [34, 14, 14, 12, 10, 20]
row("host block, rate, layout", "latency p50", "latency p99", "packets/s", "lost", "network thread CPU")
for args, label in (("128/48000/-1", "128, 48 kHz, protocol 1"), ("512/48000/-1", "512, 48 kHz, protocol 1"),
                    ("512/48000/1", "512, 48 kHz, protocol 2 Normal"), ("512/96000/1", "512, 96 kHz, protocol 2 Normal"),
                    ("512/192000/1", "512, 192 kHz, protocol 2 Normal")):
    name = f"BM_EndToEndOnLoopback/{args}/iterations:1/real_time"
    row(label, f"{counter(name, 'latency_p50_ms'):.2f} ms", f"{counter(name, 'latency_p99_ms'):.2f} ms",
        f"{counter(name, 'packets_per_s'):.1f}", f"{counter(name, 'lost_packets'):.0f}",
        f"{counter(name, 'net_cpu_ms_per_s') / 10:.2f} % of a core")

idle = "BM_NetworkThreadIdle/iterations:1/real_time"
print(f"{'idle (no phone)':34}  {'':14}  {'':14}  {'':12}  {'':10}  {counter(idle, 'net_cpu_ms_per_s') / 10:.3f} % of a core")
print(f"(idle: a request answered in {counter(idle, 'answer_ms_p50'):.2f} ms, at most {counter(idle, 'answer_ms_max'):.2f} ms;"
      f" the processor destroyed in {counter(idle, 'destroy_ms'):.1f} ms)")

if any(name.startswith("BlockToWire/") for name in results):
    print()
    print("Block to packet on the wire: the headless host in real time (tessivo-host run --realtime), the reference")
    print("phone streaming (protocol 2 Normal, 256 frames a packet), 8 s each")
    widths = [30, 12, 12, 12, 22, 30]
    row("rate, host block, layout", "p50", "p99", "max", "network thread CPU", "before: p50 / p99 / max, CPU")
    for name, b in results.items():
        if not name.startswith("BlockToWire/"):
            continue
        rate, block, channels = (int(x) for x in name.split("/")[1:4])
        ordinary = name.endswith("/ordinary")
        was = WIRE_BEFORE.get((rate, block, channels, ordinary))
        row(f"{rate // 1000} kHz, {block}, {'stereo' if channels == 2 else 'mono'}{', ordinary' if ordinary else ''}",
            f"{b['wire_p50_ms']:.2f} ms",
            f"{b['wire_p99_ms']:.2f} ms", f"{b['wire_max_ms']:.2f} ms", f"{b['net_cpu_pct']:.2f} % of a core",
            f"{was[0]:.2f} / {was[1]:.2f} / {was[2]:.2f} ms, {was[3]:.2f} %" if was else "")
    print("(from the host's processBlock call with the block that completes a packet to the kernel's time stamp of")
    print(" that packet on loopback; goal: p99 within 0.5 ms. \"ordinary\": the host without the right to real-time")
    print(" scheduling, so its audio thread and the plug-in's network thread are ordinary threads)")

print()
print("Editor, 520 x 420, one frame is 33.3 ms at 30 Hz")
widths = [48, 12, 16]
row("", "time", "share of a frame")
for name, label in (("BM_FullPaint_Idle", "full paint, waiting"), ("BM_FullPaint_Streaming", "full paint, streaming (meter)"),
                    ("BM_FullPaintFromScratch_Streaming", "full paint from scratch, streaming (no cache)"),
                    ("BM_MeterRepaint_Streaming", "repaint of a tick while streaming (the bars)"),
                    ("BM_UpdateQrCode_LinkChanged", "QR code re-rendered (link changed)"),
                    ("BM_UpdateQrCode_Unchanged", "QR code check (link unchanged)"), ("BM_TimerTick", "timer tick (without the paint)")):
    t = ns(name)
    row(label, f"{t / 1e6:.3f} ms", f"{100 * t / 33.3e6:.2f} %")
print("(goal: a full paint under 0.5 ms)")

if any(name.startswith("HostCpu_Window_") for name in results):
    print()
    print("Host process CPU, headless host in real time under Xvfb, 10 s from 8 s after the window opened")
    widths = [34, 16, 16, 16, 8]
    row("", "window closed", "window open", "the window", "goal")
    for case, label, goal in (("Idle", "idle (nobody paired)", 2), ("Streaming", "a phone streaming (meter moving)", 3)):
        name = f"HostCpu_Window_{case}"
        row(label, f"{counter(name, 'host_cpu_without_window_pct'):.1f} %", f"{counter(name, 'host_cpu_with_window_pct'):.1f} %",
            f"{counter(name, 'window_cpu_pct'):.1f} %", f"<= {goal} %")
    print("(% of a core; medians of alternating runs, the window's share is the median of their differences)")

if any(name.startswith("HostCpu_BrowserMode") for name in results):
    print()
    print("Phone browsers served by the plug-in: host process CPU in real time, 48 kHz stereo, 10 s once they listen")
    widths = [40, 16, 26]
    row("", "host", "the standalone bridge alone")
    off = counter("HostCpu_BrowserModeOff", "cpu_pct")
    row("browser mode off", f"{off:.1f} %", "")
    for name, bridge, label in (("HostCpu_BrowserModeOn_NoListener", None, "browser mode on, nobody listening"),
                                ("HostCpu_BrowserModeOn_1Listener", "BridgeCpu_1Listener", "browser mode on, 1 browser"),
                                ("HostCpu_BrowserModeOn_8Listeners", "BridgeCpu_8Listeners", "browser mode on, 8 browsers")):
        on = counter(name, "cpu_pct")
        row(label, f"{on:.1f} % (+{on - off:.1f})", f"{counter(bridge, 'cpu_pct'):.1f} %" if bridge else "")
    print("(% of a core, medians of alternating runs; in brackets what serving adds to the host, against what")
    print(" tessivo-bridge takes for the same listeners on its own)")
print()

print("A stranger's flood, 10 s each, against the built plug-in in the host (before: measured on loopback")
print("before the budgets, at about 67,000 datagrams answered a second)")
widths = [44, 22, 22]
row("", "before", "now")
for f in floods:
    if "phone_paired_ms" in f:
        continue
    senders = "one address" if f["senders"] == "1" else f"{f['senders']} addresses"
    if f["kind"] == "hello":
        row(f"wrong codes judged a second, {senders}", "67,000", f"{float(f['replies_per_s']):.1f}")
    else:
        row(f"answer bytes a second to requests, {senders}", "1,700,000", f"{float(f['reply_bytes_per_s']):,.0f}")
print()

# Before: the codes judged first come, first served, each new sender with a full share of its own.
pairing_before = {"5": ("9.8", "1 ms"), "200": ("10.0", "none in 22 s"), "1000": ("10.0", "none in 22 s"),
                  "100": ("10.0", "none in 22 s")}
print("A phone that scanned the QR code, resending its Hello every 250 ms from 3 s into a flood of wrong codes")
print("(25 s each): the strangers' codes judged a second, and how long the phone took to pair")
widths = [38, 16, 16, 16, 16]
row("", "judged, before", "paired, before", "judged, now", "paired, now")
for f in floods:
    if "phone_paired_ms" not in f:
        continue
    label = f"{f['senders']} addresses at {float(f['rate']) / int(f['senders']):g} a second each"
    paired = f["phone_paired_ms"]
    before = pairing_before.get(f["senders"], ("", ""))
    row(label, before[0], before[1], f"{float(f['replies_per_s']):.1f}", f"{paired} ms" if paired.isdigit() else paired)
print()

if any(name.startswith("PageBytesPerSecond/") for name in results):
    # Before the window's choices reached browsers, every page got the mix as 32-bit float.
    print("Bytes per second per browser listener, by the window's Quality and Mode (before: the float stream")
    print("whatever was chosen, 3.1 Mbit/s at 48 kHz stereo)")
    rates = (44100, 48000, 96000)
    widths = [18] + [34] * len(rates)
    row("", *[f"{r / 1000:g} kHz" for r in rates])
    for quality in ("Low", "Normal", "Lossless"):
        for mode in ("Stereo", "Mono"):
            cells = []
            for r in rates:
                b = counter(f"PageBytesPerSecond/{quality}/{mode}/{r}", "bytes_per_second")
                lossless = counter(f"PageBytesPerSecond/Lossless/{mode}/{r}", "bytes_per_second")
                cells.append(f"{b:,.0f} B/s ({b * 8 / 1e6:.2f} Mbit/s, {b / lossless:.2f}x)")
            row(f"{quality}, {mode}", *cells)
    print()
