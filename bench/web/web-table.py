#!/usr/bin/env python3
"""Prints the web benchmark's figures (web.json from bench/web/web-bench.mjs) as a table."""
import json
import sys

r = json.load(open(sys.argv[1]))
ramp, page = r["ramp"], r["page"]
minutes = ramp["seconds"] / 60.0
per_ten = ramp["glitches"] * 10.0 / minutes if minutes > 0 else float("nan")
cpu = {row["listeners"]: row for row in r["cpu"]}
per_listener = (cpu[8]["cpuPercent"] - cpu[0]["cpuPercent"]) / 8.0

rows = [
    ("Page playing, seconds analysed", f"{ramp['seconds']:.0f}"),
    ("Latency, plug-in block to page output, p50", f"{ramp['latency_ms_p50']:.1f} ms"),
    ("Latency, plug-in block to page output, p99", f"{ramp['latency_ms_p99']:.1f} ms"),
    ("Glitches (every break of the ramp)", f"{ramp['glitches']:.0f} ({per_ten:.1f} per 10 min)"),
    ("Time that was not the ramp", f"{ramp['gap_ms']:.0f} ms"),
    ("Page: concealed packets, underruns, cuts", f"{page['lost']}, {page['underruns']}, {page['cuts']}"),
    ("Page: buffer at the end (goal)", f"{page['bufferMs']:.0f} ms ({page['goalMs']:.0f} ms)"),
    ("Bridge CPU, no listener", f"{cpu[0]['cpuPercent']:.2f} % of a core"),
    ("Bridge CPU, 1 listener", f"{cpu[1]['cpuPercent']:.2f} % of a core"),
    ("Bridge CPU, 8 listeners", f"{cpu[8]['cpuPercent']:.2f} % of a core"),
    ("Bridge CPU per listener", f"{per_listener:.2f} % of a core"),
    ("Stream per listener", f"{cpu[1]['megabitsPerListener']:.2f} Mbit/s"),
]

width = max(len(k) for k, _ in rows)
print(f"{'Web bridge':<{width}}  Figure")
print("-" * (width + 24))
for k, v in rows:
    print(f"{k:<{width}}  {v}")
