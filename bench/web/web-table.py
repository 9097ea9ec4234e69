#!/usr/bin/env python3
"""Prints the web benchmark's figures (web.json from bench/web/web-bench.mjs) as a table: per engine
and route, breaks and the latency heard at the sound server beside the latency the page shows; the
screen-off stream's lag and silences; the bridge's CPU per listener."""
import json
import sys

r = json.load(open(sys.argv[1]))
rows = []


def ms(x):
    return "-" if x is None else f"{x:.0f} ms"


for run in r["runs"]:
    name = run["name"]
    if "failed" in run:
        rows.append((f"[{name}] failed", run["failed"].splitlines()[0][:100]))
        continue
    served = "the plug-in itself" if run.get("server") == "plugin" else "tessivo-bridge"
    rows.append((f"[{name}] served by, route", f"{served}, {run.get('route', '?')}"))
    if "live" in run:
        live = run["live"]
        rows += [
            (f"[{name}] screen-off stream behind live, p50 / at the end", f"{ms(live['p50'])} / {ms(live['end'])}"),
            (f"[{name}] silences after its first second", f"{len(live['silences'])}"
             + (f" (longest {max(s for _, s in live['silences']):.0f} ms)" if live["silences"] else "")),
        ]
        continue
    ramp, heard, shown, breaks = run["ramp"], run["heard"], run["shown"], run["breaks"]
    minutes = ramp["seconds"] / 60.0
    rows += [
        (f"[{name}] seconds heard", f"{ramp['seconds']:.0f}"),
        (f"[{name}] breaks after the start (in all)", f"{breaks['afterStart']} ({breaks['all']})"),
        (f"[{name}] heard latency p50 / p99", f"{ms(heard['p50'])} / {ms(heard['p99'])}"),
        (f"[{name}] heard latency at the start / after 1 min / at the end",
         f"{ms(heard['start'])} / {ms(heard['minute'])} / {ms(heard['end'])}"),
        (f"[{name}] shown latency p50 / at the end", f"{ms(shown['p50'])} / {ms(shown['end'])}"),
        (f"[{name}] page: underruns, cuts, concealed", f"{run['page']['underruns']}, {run['page']['cuts']}, {run['page']['lost']}"),
        (f"[{name}] page: buffer (goal), its output's stride", f"{ms(run['buffer']['medianMs'])} ({ms(run['buffer']['goalMs'])}), {run['page'].get('strideMs', 0):.0f} ms"),
    ]
    if run.get("errors"):
        rows.append((f"[{name}] page errors", "; ".join(run["errors"])[:120]))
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
print(f"{'Web (' + str(r['playSeconds']) + ' s a run)':<{width}}  Figure")
print("-" * (width + 30))
for k, v in rows:
    print(f"{k:<{width}}  {v}")

if r.get("notes"):
    print()
    for note in r["notes"]:
        print(f"- {note}")
