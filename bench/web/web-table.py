#!/usr/bin/env python3
"""Prints the web benchmark's figures (web.json from bench/web/web-bench.mjs) as a table."""
import json
import sys

r = json.load(open(sys.argv[1]))
rows = []

for run in r["runs"]:
    ramp, page, name = run["ramp"], run["page"], run["name"]
    minutes = ramp["seconds"] / 60.0
    per_ten = ramp["glitches"] * 10.0 / minutes if minutes > 0 else float("nan")
    served = "the plug-in itself" if run.get("server", "bridge") == "plugin" else "tessivo-bridge"
    rows += [
        (f"[{name}] served by, page on, its route", f"{served}, {run.get('device', '?')}, {run.get('route', '?')}"),
        (f"[{name}] page playing, seconds analysed", f"{ramp['seconds']:.0f}"),
        (f"[{name}] breaks of the ramp per 10 min", f"{per_ten:.1f} ({ramp['glitches']:.0f} in all)"),
        (f"[{name}] latency, plug-in block to page output, p50", f"{ramp['latency_ms_p50']:.1f} ms"),
        (f"[{name}] latency, plug-in block to page output, p99", f"{ramp['latency_ms_p99']:.1f} ms"),
        (f"[{name}] time that was not the ramp", f"{ramp['gap_ms']:.0f} ms"),
        (f"[{name}] page: concealed packets, underruns, cuts", f"{page['lost']}, {page['underruns']}, {page['cuts']}"),
        (f"[{name}] page: buffer at the end (goal)", f"{page['bufferMs']:.0f} ms ({page['goalMs']:.0f} ms)"),
        (f"[{name}] output frames the recorder missed", f"{run['unheardFrames']}"),
    ]
    if "busy" in run:
        rows.append((f"[{name}] page kept busy", f"{run['busy']['count']} times, longest {run['busy']['longestMs']:.0f} ms"))
    if "stalls" in run:
        rows.append((f"[{name}] stream held by the relay", f"{run['stalls']['count']} times, longest {run['stalls']['longestMs']:.0f} ms"))

if r.get("cpu"):
    cpu = {row["listeners"]: row for row in r["cpu"]}
    per_listener = (cpu[8]["cpuPercent"] - cpu[0]["cpuPercent"]) / 8.0
    rows += [
        ("Bridge CPU, no listener", f"{cpu[0]['cpuPercent']:.2f} % of a core"),
        ("Bridge CPU, 1 listener", f"{cpu[1]['cpuPercent']:.2f} % of a core"),
        ("Bridge CPU, 8 listeners", f"{cpu[8]['cpuPercent']:.2f} % of a core"),
        ("Bridge CPU per listener", f"{per_listener:.2f} % of a core"),
        ("Stream per listener", f"{cpu[1]['megabitsPerListener']:.2f} Mbit/s"),
    ]

width = max(len(k) for k, _ in rows)
print(f"{'Web':<{width}}  Figure")
print("-" * (width + 24))
for k, v in rows:
    print(f"{k:<{width}}  {v}")

if r.get("notes"):
    print()
    for note in r["notes"]:
        print(f"- {note}")
