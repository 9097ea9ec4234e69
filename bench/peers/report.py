#!/usr/bin/python3
"""The playback benchmark's table and pictures, from what bench/peers/run-scenario.sh left in
a folder: the ramp analysis of every system's output (*.ramp, *.trace) and Tessivo's own
report and state over time (*.playback, *.stats).

    bench/peers/report.py OUT
    bench/peers/report.py --pick FOLDER LINK SYSTEM   (the tuning sweep's choice)
    bench/peers/report.py --best-peer FOLDER NAME     (its latency p99, for the matched run)
"""
import glob
import os
import re
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SYSTEMS = [("tessivo", "Tessivo"), ("matched", "Tessivo, matched"), ("jacktrip", "JackTrip"), ("zita", "zita-njbridge")]
COLOURS = {"tessivo": "tab:red", "matched": "tab:orange", "jacktrip": "tab:blue", "zita": "tab:green"}
LINKS = {"clean": "clean", "wifi": "Wi-Fi-like", "badwifi": "bad Wi-Fi"}


def fields(text):
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", text)}


def read(path):
    return open(path).read() if os.path.exists(path) else ""


def trace(path):
    latency, glitches = [], []
    for line in read(path).splitlines():
        parts = line.split()
        if parts and parts[0] == "L":
            latency.append((float(parts[1]), float(parts[2])))
        elif parts and parts[0] == "G":
            glitches.append(float(parts[1]))
    return latency, glitches


def stats(path):
    rows = []
    for line in read(path).splitlines():
        parts = line.split()
        if parts:
            f = fields(line)
            rows.append((float(parts[0]), float(f["buffer_ms"]), float(f["target_ms"]), f.get("playing") == "1",
                         int(f.get("device_stalls", 0))))
    return rows


def stall_times(rows):
    """When the device stalled, from the stats rows' running count: (time, how many) per row."""
    return [(rows[i][0], rows[i][4] - rows[i - 1][4]) for i in range(1, len(rows)) if rows[i][4] > rows[i - 1][4]]


def held(rows, settle=10.0, after_stall=4.0):
    """How much of the time after settling the buffer was within 2 ms of its target: over all of
    it, and away from the device's stalls (the 4 s after each), which tells the clock follower's
    own part from the device's; and how many stalls there were."""
    stalls = stall_times(rows)
    starts = [t for t, _ in stalls]
    last_stall, everywhere, away = -1e9, [], []
    for t, buffer, target, playing, _ in rows:
        while starts and starts[0] <= t:
            last_stall = starts.pop(0)
        if t >= settle:
            ok = playing and abs(buffer - target) <= 2.0
            everywhere.append(ok)
            if t - last_stall > after_stall:
                away.append(ok)
    share = lambda xs: f"{100.0 * sum(xs) / len(xs):.1f}%" if xs else "–"
    return share(everywhere), share(away), sum(n for _, n in stalls)


def ran(ramp, seconds):
    """The run played, and played the ramp, for at least half the time asked: a system that
    failed to start, or played something else throughout, says nothing of its latency."""
    played = float(ramp.get("seconds", 0))
    return (played >= seconds / 2 and float(ramp.get("latency_ms_p99", 0)) > 0
            and float(ramp.get("gap_ms", 0)) < 500.0 * played)


def longest(paths):
    """The longest time any of these runs played."""
    return max([float(fields(read(p)).get("seconds", 0)) for p in paths] or [0])


def scenario_seconds(folder, name):
    """How long the scenario played: its longest run."""
    return longest(glob.glob(os.path.join(folder, f"{name}-*.ramp")))


def badness(ramp):
    """Glitches, a stretch that is not the ramp counting one per 20 ms: playing garbage for a
    minute is no better than a thousand clicks."""
    return int(ramp["glitches"]) + float(ramp["gap_ms"]) / 20.0


def pick(folder, link, system):
    """The system's setting (from the sweep's LINK-sN.settings: JackTrip's "QUEUE:REDUNDANCY",
    zita-njbridge's buffer) with the lowest latency among those within 10% of its fewest glitches
    on the link."""
    runs = []
    paths = glob.glob(os.path.join(folder, f"{link}-s*-{system}.ramp"))
    seconds = longest(paths)
    for path in paths:
        ramp = fields(read(path))
        setting = fields(read(path[:-len(f"-{system}.ramp")] + ".settings")).get(system)
        if ramp and setting and ran(ramp, seconds):
            runs.append((float(ramp["latency_ms_p99"]), badness(ramp), setting))
    if not runs:
        return None
    fewest = min(r[1] for r in runs)
    return min(r for r in runs if r[1] <= fewest * 1.1 + 1.0)[2]


def best_peer_p99(folder, name):
    """The latency p99 of the peer with the fewest glitches in scenario NAME (of two as good, the
    quicker): a peer whose output is broken throughout has a low p99 that says nothing."""
    peers = []
    seconds = scenario_seconds(folder, name)
    for system in ("jacktrip", "zita"):
        ramp = fields(read(os.path.join(folder, f"{name}-{system}.ramp")))
        if ramp and ran(ramp, seconds):
            peers.append((badness(ramp), float(ramp["latency_ms_p99"])))
    return min(peers)[1] if peers else None


def asked_buffers(out):
    """The buffers the matched runs asked for, by scenario."""
    asked = {}
    for line in read(os.path.join(out, "matched.txt")).splitlines():
        name, _, ms = line.partition(" ")
        if ms:
            asked[name] = float(ms)
    return asked


def describe(name):
    m = re.match(r"(clean|wifi|badwifi)(m?)(\d+)(-long)?$", name)
    if not m:
        return name, "?"
    ppm = ("-" if m.group(2) else "+" if m.group(3) != "0" else "") + m.group(3)
    return LINKS[m.group(1)] + (" (long)" if m.group(4) else ""), ppm


def main(out):
    names = sorted({os.path.basename(p).rsplit("-", 1)[0] for p in glob.glob(os.path.join(out, "*-tessivo.ramp"))},
                   key=lambda n: (n.endswith("-long"), ["clean", "wifi", "badwifi"].index(re.match(r"[a-z]+?(?=m?\d)", n).group(0)),
                                  ["0", "200", "m200"].index(re.search(r"m?\d+", n).group(0))))

    settings = read(os.path.join(out, "settings.txt")).strip()
    if settings:
        print("Peers' settings (JackTrip -q QUEUE:-r REDUNDANCY, zita-n2j --buff ms):")
        print("\n".join("    " + line for line in settings.splitlines()))
        print()

    print("| link | ppm | system | seconds | glitches | per minute | not the ramp (ms) | underruns | concealed packets "
          "| latency p50 (ms) | latency p99 (ms) | drift tracked (ppm) | buffer within ±2 ms of target (share of time after 10 s; away from device stalls: not within 4 s after one) |")
    print("|" + "---|" * 13)

    asked_by_name = asked_buffers(out)
    for name in names:
        link, ppm = describe(name)
        for key, label in SYSTEMS:
            ramp = fields(read(os.path.join(out, f"{name}-{key}.ramp")))
            if not ramp and (key == "matched" or name.endswith("-long")):
                continue
            if "seconds" not in ramp:
                print(f"| {link} | {ppm} | {label} | did not run | | | | | | | | | |")
                continue
            seconds = float(ramp["seconds"])
            glitches = int(ramp["glitches"])
            per_minute = glitches / seconds * 60 if seconds > 0 else 0
            underruns = concealed = worst = "–"
            drift = f"{float(ramp['drift_ppm']):.0f}"
            if key in ("tessivo", "matched"):
                playback = read(os.path.join(out, f"{name}-{key}.playback"))
                p = fields(" ".join(l for l in playback.splitlines() if l.startswith("playback")))
                underruns, concealed = p.get("underruns", "?"), p.get("concealed_packets", "?")
                details = fields(" ".join(l for l in playback.splitlines() if l.startswith("playback details")))
                if int(details.get("recovered", 0) or 0) > 0:
                    concealed += f" ({details.get('recovered_in_time', '?')} recovered from copies)"
                everywhere, away, stalls = held(stats(os.path.join(out, f"{name}-{key}.stats")))
                worst = (f"{everywhere} (worst {p.get('worst_buffer_error_ms', '?')} ms); {away} away from "
                         f"{stalls} device stalls")
                drift = f"{drift} (player: {p.get('drift_ppm', '?')})"
                if key == "matched" and "target_ms" in p:
                    # A buffer asked below what a perfect link needs is held at that least.
                    asked = asked_by_name.get(name)
                    least = asked is not None and float(p["target_ms"]) > asked + 0.01
                    label = f"{label} (buffer {float(p['target_ms']):.1f} ms{', its least' if least else ''})"
            print(f"| {link} | {ppm} | {label} | {seconds:.0f} | {glitches} | {per_minute:.1f} | {float(ramp['gap_ms']):.0f} "
                  f"| {underruns} | {concealed} | {float(ramp['latency_ms_p50']):.1f} | {float(ramp['latency_ms_p99']):.1f} "
                  f"| {drift} | {worst} |")

    # The goal: fewer glitches than the best peer at a latency p99 no higher than that peer's.
    print("\n| link | ppm | best peer: glitches, not the ramp (ms), p99 (ms) | Tessivo at no higher p99: glitches, not the ramp (ms), p99 (ms) | fewer glitches |")
    print("|" + "---|" * 5)
    for name in names:
        if name.endswith("-long"):
            continue
        link, ppm = describe(name)
        seconds = scenario_seconds(out, name)
        peers = []
        for key, label in SYSTEMS[2:]:
            ramp = fields(read(os.path.join(out, f"{name}-{key}.ramp")))
            if ran(ramp, seconds):
                peers.append((badness(ramp), label, ramp))
        if not peers:
            continue
        # Of two peers as good, the quicker is the one to beat.
        _, peer_label, peer = min(peers, key=lambda p: (p[0], float(p[2]["latency_ms_p99"])))
        ours = []
        for key, label in SYSTEMS[:2]:
            ramp = fields(read(os.path.join(out, f"{name}-{key}.ramp")))
            if ran(ramp, seconds) and float(ramp["latency_ms_p99"]) <= float(peer["latency_ms_p99"]):
                ours.append((badness(ramp), label, ramp))
        row = f"| {link} | {ppm} | {peer_label}: {peer['glitches']}, {float(peer['gap_ms']):.0f}, {float(peer['latency_ms_p99']):.1f} |"
        if ours:
            _, label, ramp = min(ours, key=lambda o: o[0])
            ours_glitches, theirs = int(ramp["glitches"]), int(peer["glitches"])
            verdict = "yes" if ours_glitches < theirs else "as few" if ours_glitches == theirs else "no"
            row += f" {label}: {ramp['glitches']}, {float(ramp['gap_ms']):.0f}, {float(ramp['latency_ms_p99']):.1f} | {verdict} |"
        else:
            row += " no run that low | no |"
        print(row)

    # One picture per scenario: latency of every system with its glitches, Tessivo's buffer.
    for name in names:
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7), sharex=True)
        link, ppm = describe(name)
        for key, label in SYSTEMS:
            latency, glitches = trace(os.path.join(out, f"{name}-{key}.trace"))
            if not latency:
                continue
            t, ms = zip(*latency)
            top.plot(t, ms, color=COLOURS[key], linewidth=0.8, label=f"{label} ({len(glitches)} glitches)")
            if glitches:
                import bisect
                ys = [ms[min(len(ms) - 1, bisect.bisect_left(t, g))] for g in glitches]
                top.plot(glitches, ys, "x", color=COLOURS[key], markersize=4)
        top.set_ylabel("latency, block to speaker (ms)")
        top.set_title(f"{link}, {ppm} ppm: latency over time, glitches marked x")
        top.legend(loc="upper right")
        top.grid(alpha=0.3)
        rows = stats(os.path.join(out, f"{name}-tessivo.stats"))
        if rows:
            t = [r[0] for r in rows]
            bottom.plot(t, [r[1] for r in rows], color=COLOURS["tessivo"], linewidth=0.8, label="Tessivo buffer")
            bottom.plot(t, [r[2] for r in rows], color="black", linewidth=0.8, linestyle="--", label="Tessivo target")
            stalls = [t for t, _ in stall_times(rows)]
            if stalls:
                bottom.plot(stalls, [min(r[2] for r in rows) - 3.0] * len(stalls), "|", color="grey", markersize=6,
                            label="device stalls")
        bottom.set_ylabel("buffer fill (ms)")
        bottom.set_xlabel("seconds")
        bottom.legend(loc="upper right")
        bottom.grid(alpha=0.3)
        fig.tight_layout()
        fig.savefig(os.path.join(out, f"{name}.png"), dpi=90)
        plt.close(fig)

    # The overview: every scenario's latency and glitches in one picture.
    short = [n for n in names if not n.endswith("-long")]
    if short:
        cols = 3
        rows_n = (len(short) + cols - 1) // cols
        fig, axes = plt.subplots(rows_n, cols, figsize=(16, 4 * rows_n), squeeze=False)
        for ax, name in zip(axes.flat, short):
            link, ppm = describe(name)
            for key, label in SYSTEMS:
                latency, glitches = trace(os.path.join(out, f"{name}-{key}.trace"))
                if latency:
                    t, ms = zip(*latency)
                    ax.plot(t, ms, color=COLOURS[key], linewidth=0.7, label=f"{label}: {len(glitches)} glitches")
                    ax.plot(glitches, [0.5] * len(glitches), "|", color=COLOURS[key], markersize=6)
            rows = stats(os.path.join(out, f"{name}-tessivo.stats"))
            if rows:
                ax.plot([r[0] for r in rows], [r[1] for r in rows], color=COLOURS["tessivo"], linewidth=0.6, linestyle=":",
                        label="Tessivo buffer fill")
            ax.set_title(f"{link}, {ppm} ppm")
            ax.set_ylabel("ms")
            ax.set_xlabel("seconds (glitches: ticks at the bottom)")
            ax.legend(fontsize=7, loc="upper right")
            ax.grid(alpha=0.3)
        for ax in list(axes.flat)[len(short):]:
            ax.axis("off")
        fig.tight_layout()
        fig.savefig(os.path.join(out, "peers.png"), dpi=80)
        plt.close(fig)
        print(f"\npictures: {os.path.join(out, 'peers.png')} and one per scenario beside it")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--best-peer":
        p99 = best_peer_p99(*sys.argv[2:])
        if p99 is None:
            sys.exit(1)
        print(p99)
    elif len(sys.argv) == 5 and sys.argv[1] == "--pick":
        choice = pick(*sys.argv[2:])
        if choice is None:
            sys.exit(1)
        print(choice)
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else "out/peers")
