#!/usr/bin/python3
"""What each way of sending audio again loses on the benchmark's lossy links, for the bytes it
costs: the redundant layout (each packet carrying the frames of the N before it) against a parity
packet per group of G (the XOR of the group, sent after its last packet, which brings back one
lost packet of the group once all the others and the parity have come). The links are the relay's
(testkit/Impairment: uniform jitter, independent loss, a share held back 10 ms), the packets the
player's: 128 frames of stereo float at 48 kHz, 375 a second.

    bench/peers/redundancy.py [SECONDS]     (simulated seconds per link, 600)

For each scheme: bytes a second on the wire (UDP payloads), the share of packets whose frames had
not come by a deadline (ms after the packet was sent), and the least deadline for which at most
one packet in a thousand, and in ten thousand, was missing: the buffer the scheme asks for.
"""
import random
import sys

RATE, FRAMES, CHANNELS, HEADER = 48000, 128, 2, 64
PERIOD = FRAMES / RATE * 1000.0
PAYLOAD = FRAMES * CHANNELS * 4
# delay, jitter ms; loss, reorder %; the deadlines shown
LINKS = {"Wi-Fi-like": ((5.0, 4.0, 1.0, 0.5), (10, 12, 15)), "bad Wi-Fi": ((20.0, 15.0, 3.0, 0.0), (30, 35, 40))}
INF = float("inf")


def arrivals(count, delay, jitter, loss, reorder, rng):
    """When each datagram sent at k * PERIOD arrives, or INF."""
    out = []
    for k in range(count):
        lost, held = rng.random() * 100 < loss, rng.random() * 100 < reorder
        d = max(0.0, delay + jitter * (2 * rng.random() - 1))
        out.append(INF if lost else k * PERIOD + d + (10.0 if held else 0.0))
    return out


def redundant(count, copies, link, rng):
    a = arrivals(count + copies, *link, rng)
    return [min(a[k:k + copies + 1]) - k * PERIOD for k in range(count)]


def parity(count, group, link, rng):
    data = arrivals(count, *link, rng)
    # The parity of each group leaves with the group's last packet.
    checks = arrivals(count // group + 1, *link, rng)
    late = []
    for k in range(count):
        first = k - k % group
        parity_at = checks[first // group] + (first + group - 1) * PERIOD - (first // group) * PERIOD
        others = [data[j] for j in range(first, min(count, first + group)) if j != k]
        rebuilt = max(others + [parity_at])
        late.append(min(data[k], rebuilt) - k * PERIOD)
    return late


def deadline(late, share):
    ordered = sorted(late)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def main(seconds):
    count = int(seconds * RATE / FRAMES)
    packets = RATE / FRAMES
    schemes = [("layout 2 (none)", lambda l, r: redundant(count, 0, l, r), HEADER + PAYLOAD)]
    schemes += [(f"redundant, {n} copies", (lambda n: lambda l, r: redundant(count, n, l, r))(n), HEADER + PAYLOAD * (1 + n))
                for n in (1, 2, 3)]
    # A parity per packet is the packet sent twice.
    schemes += [(f"parity per {g}" if g > 1 else "each packet twice", (lambda g: lambda l, r: parity(count, g, l, r))(g),
                 (HEADER + PAYLOAD) * (1 + 1 / g)) for g in (1, 2, 4)]
    for name, (link, shown_at) in LINKS.items():
        print(f"{name} ({link[0]:g} ± {link[1]:g} ms, {link[2]:g}% lost, {link[3]:g}% held back), {seconds:g} s:")
        print(f"| scheme | bytes a second | missing by {shown_at[0]} ms | by {shown_at[1]} ms | by {shown_at[2]} ms "
              "| deadline for 1/1000 (ms) | for 1/10000 (ms) |")
        print("|---|---|---|---|---|---|---|")
        for label, run, size in schemes:
            late = run(link, random.Random(11))
            missing = lambda ms: f"{100.0 * sum(1 for x in late if x > ms) / len(late):.3f}%"
            d3, d4 = deadline(late, 0.999), deadline(late, 0.9999)
            shown = lambda d: "never" if d == INF else f"{d:.1f}"
            print(f"| {label} | {size * packets:,.0f} | {missing(shown_at[0])} | {missing(shown_at[1])} | {missing(shown_at[2])} "
                  f"| {shown(d3)} | {shown(d4)} |")
        print()


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 600.0)
