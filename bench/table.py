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
print("(streaming on = the denormal mode, the counters and the interleaving copy into the ring;")
print(" memcpy moves the same bytes without interleaving them)")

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
