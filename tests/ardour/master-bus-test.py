#!/usr/bin/env python3
"""Tessivo on the master bus of a real DAW: Debian's Ardour 7, headless.

Scans the bundle with Ardour's own VST3 scanner, then runs master-bus.lua in ardour7-lua: the
dummy audio backend plays a sine wave into a track, Tessivo sits last on the master bus and the
transport rolls while both the track's input and the master's output are recorded. Meanwhile
this script asks Tessivo over loopback UDP, as a phone would, for its info and for an unpaired
configuration. Afterwards it compares the recordings and checks that Ardour exited cleanly and
gave UDP port 49320 back.

Binds port 49320 and expects nobody else to: run it in a private network namespace
(unshare -n, then loopback up). Only the Python standard library is used, and the datagrams are
written here from their byte layout rather than with the project's own protocol code.
"""

import argparse
import array
import glob
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

PORT = 49320

# The dummy backend's "Sine Wave": a sine of peak 0.12589 (-18 dBFS) on each capture port.
DEVICE = "Sine Wave"
EXPECTED_PEAK = 0.12589
EXPECTED_RMS_DB = 20.0 * math.log10(EXPECTED_PEAK / math.sqrt(2.0))
LEVEL_TOLERANCE_DB = 0.1

MIN_ROLL_SECONDS = 4
MAX_ROLL_SECONDS = 40
MAX_LAG_FRAMES = 16384

CONFIG_STATUS_NOT_PAIRED = 5
QUALITY_NORMAL = 1


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- Datagrams -------------------------------------------------------------------------------

def info_request():
    return bytes([8])


def config_request(session, request_number, quality, token):
    token_bytes = token.encode()
    return (bytes([10, 2]) + struct.pack("<HI", session, request_number)
            + bytes([quality, 0, len(token_bytes)]) + token_bytes)


class Reader:
    """Reads little-endian fields off a datagram, failing on a short one."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        check(self.pos + n <= len(self.data), "datagram too short: %r" % self.data)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self):
        return self.take(self.u8()).decode("utf-8")

    def at_end(self):
        return self.pos == len(self.data)


def parse_info_reply(data):
    r = Reader(data)
    reply = dict(type=r.u8(), version=r.u8(), session=r.u16(), port=r.u16(), token=r.text(),
                 state=r.text(), clock_ms=r.u64(), name=r.text(), host=r.text())
    check(r.at_end(), "InfoReply has trailing bytes: %r" % data)
    return reply


def parse_config_reply(data):
    check(len(data) == 17, "ConfigReply is %d bytes, not 17: %r" % (len(data), data))
    r = Reader(data)
    return dict(type=r.u8(), version=r.u8(), session=r.u16(), request=r.u32(), accepted=r.u8(),
                quality=r.u8(), sample_rate=r.u32(), channels=r.u8(), reserved=r.u8(),
                status=r.u8())


def expected_name():
    computer = socket.gethostname()
    return "Tessivo - " + computer if computer else "Tessivo"


def ask(sock, request, reply_type, deadline):
    """Sends request to Tessivo until a datagram of reply_type comes back (UDP may drop)."""
    while time.monotonic() < deadline:
        sock.sendto(request, ("127.0.0.1", PORT))
        sock.settimeout(1.0)

        try:
            while True:
                data, sender = sock.recvfrom(4096)
                if sender[1] == PORT and data[:1] == bytes([reply_type]):
                    return data
        except socket.timeout:
            continue

    raise Failure("no reply of type %d to %r" % (reply_type, request))


def check_alive_over_udp(ardour_rate, ardour_channels):
    """Tessivo answers an InfoRequest and an unpaired ConfigRequest; returns what it said."""
    deadline = time.monotonic() + 30

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))

        info = parse_info_reply(ask(sock, info_request(), 9, deadline))
        check(info["version"] == 1, "InfoReply version %d" % info["version"])
        check(info["port"] == PORT, "InfoReply port %d" % info["port"])
        check(info["state"] == "Waiting", "InfoReply state %r, want 'Waiting'" % info["state"])
        check(info["name"] == expected_name(),
              "InfoReply name %r, want %r" % (info["name"], expected_name()))
        check(re.fullmatch(r"(\d{1,3}\.){3}\d{1,3}", info["host"]) is not None,
              "InfoReply host %r is no IPv4 address" % info["host"])
        check(info["token"] == "" or re.fullmatch(r"[0-9a-f]{8}", info["token"]) is not None,
              "InfoReply token %r" % info["token"])
        check(abs(info["clock_ms"] - time.time() * 1000) < 300000,
              "InfoReply clock %d is far from now" % info["clock_ms"])

        # Right session number, so only the missing pairing can refuse it.
        request_number = 0x5eed1234
        token = info["token"] or "0a1b2c3d"
        config = parse_config_reply(ask(sock, config_request(info["session"], request_number,
                                                             QUALITY_NORMAL, token), 11, deadline))
        want = dict(type=11, version=2, session=info["session"], request=request_number,
                    accepted=0, quality=QUALITY_NORMAL, sample_rate=ardour_rate,
                    channels=ardour_channels, reserved=0, status=CONFIG_STATUS_NOT_PAIRED)
        check(config == want, "ConfigReply %r, want %r" % (config, want))

    return info, config


def port_is_free():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        try:
            sock.bind(("0.0.0.0", PORT))
            return True
        except OSError:
            return False


# ---- Recordings ------------------------------------------------------------------------------

def read_float_wav(path):
    """The samples of a mono 32-bit float WAV file, as Ardour records by default."""
    with open(path, "rb") as f:
        data = f.read()

    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "%s is no WAV file" % path)
    pos, fmt, samples = 12, None, None

    while pos + 8 <= len(data):
        chunk_id, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]

        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk_id == b"data":
            samples = body

        pos += 8 + size + (size & 1)

    check(fmt is not None and samples is not None, "%s lacks fmt or data" % path)
    format_tag, channels, _, _, _, bits = fmt
    check((format_tag, channels, bits) == (3, 1, 32), "%s is not mono float: %r" % (path, fmt))

    out = array.array("f")
    out.frombytes(samples[:len(samples) - len(samples) % 4])
    return out


def find_lag(reference, recorded, max_lag):
    """The delay at which recorded repeats reference sample for sample, or None."""
    probe = min(4096, len(reference))

    for lag in range(0, min(max_lag, len(recorded) - probe) + 1):
        if all(recorded[lag + i] == reference[i] for i in range(probe)):
            return lag

    return None


def levels_db(samples):
    rms = math.sqrt(math.fsum(x * x for x in samples) / len(samples))
    peak = max(abs(x) for x in samples)
    to_db = lambda v: 20.0 * math.log10(v) if v > 0 else -math.inf
    return to_db(rms), to_db(peak)


def check_recordings(session_dir, rate):
    """The master's output after Tessivo equals the generated signal going in, at its level."""
    folder = os.path.join(session_dir, "interchange", os.path.basename(session_dir), "audiofiles")
    report = []

    for side in ("L", "R"):
        found = {}

        for track in ("Source", "Capture"):
            files = sorted(glob.glob(os.path.join(folder, "*%s*%%%s.wav" % (track, side))))
            check(len(files) == 1, "expected one %s %s recording in %s, found %r"
                  % (track, side, folder, os.listdir(folder) if os.path.isdir(folder) else []))
            found[track] = read_float_wav(files[0])

        source, capture = found["Source"], found["Capture"]
        source_rms, source_peak = levels_db(source)
        check(abs(source_rms - EXPECTED_RMS_DB) < LEVEL_TOLERANCE_DB,
              "%s: the generated signal is at %.2f dBFS RMS, not %.2f"
              % (side, source_rms, EXPECTED_RMS_DB))

        lag = find_lag(source, capture, MAX_LAG_FRAMES)
        if lag is None:
            raise Failure("%s: the master output after Tessivo is not the generated signal: "
                          "%.2f dBFS RMS against %.2f going in"
                          % (side, levels_db(capture)[0], source_rms))

        overlap = min(len(source), len(capture) - lag)
        check(overlap >= 2 * rate, "%s: only %d frames recorded" % (side, overlap))

        for i in range(overlap):
            if capture[lag + i] != source[i]:
                raise Failure("%s: the master output differs from the input at frame %d: %r, want %r"
                              % (side, i, capture[lag + i], source[i]))

        capture_rms, capture_peak = levels_db(capture[lag:lag + overlap])
        check(abs(capture_rms - EXPECTED_RMS_DB) < LEVEL_TOLERANCE_DB
              and abs(capture_peak - 20.0 * math.log10(EXPECTED_PEAK)) < 0.5,
              "%s: master output at %.2f dBFS RMS / %.2f peak" % (side, capture_rms, capture_peak))

        report.append("%s: %d frames identical to the input after a delay of %d, %.2f dBFS RMS "
                      "(expected %.2f), %.2f dBFS peak" % (side, overlap, lag, capture_rms,
                                                           EXPECTED_RMS_DB, capture_peak))

    return report


# ---- Ardour ----------------------------------------------------------------------------------

def private_environment(home):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    return env


def scan_bundle(scanner, bundle, env):
    """Ardour's session tools only read the scanner's cache, never the bundle itself."""
    scan_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
    result = subprocess.run([scanner, "-f", bundle], env=scan_env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60)
    check(result.returncode == 0 and "Found Plugin: Tessivo" in result.stdout,
          "the VST3 scanner failed (%d):\n%s" % (result.returncode, result.stdout))


class OutputCollector:
    """Keeps a child's output, so a failure can show it."""

    def __init__(self, stream):
        self.lines, self.stream = [], stream
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.stream:
            self.lines.append(line.rstrip("\n"))

    def text(self):
        self.thread.join(timeout=5)
        return "\n".join(self.lines)


def wait_for_file(path, process, timeout):
    deadline = time.monotonic() + timeout

    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.1)

    return False


def run(args):
    check(shutil.which(args.lua_tool) and os.path.exists(args.scanner),
          "Ardour 7 is missing (%s, %s): install the packages in scripts/packages-test.txt"
          % (args.lua_tool, args.scanner))
    check(port_is_free(), "UDP port %d is taken before Ardour starts" % PORT)

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home, handshake = os.path.join(work, "home"), os.path.join(work, "handshake")
    session_dir = os.path.join(work, "tessivo-master-bus")
    os.makedirs(handshake)

    bundle = os.path.join(home, ".vst3", "Tessivo.vst3")
    shutil.copytree(os.path.realpath(args.bundle), bundle, symlinks=True)
    env = private_environment(home)

    started = time.monotonic()
    scan_bundle(args.scanner, bundle, env)

    ardour = subprocess.Popen([args.lua_tool, args.script, session_dir, str(args.rate), DEVICE,
                               handshake, str(MIN_ROLL_SECONDS), str(MAX_ROLL_SECONDS)],
                              env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    output = OutputCollector(ardour.stdout)

    try:
        try:
            check(wait_for_file(os.path.join(handshake, "rolling"), ardour, 120),
                  "Ardour did not start rolling with Tessivo on the master bus")
            rolling_at = time.monotonic()

            with open(os.path.join(handshake, "rolling")) as f:
                settings = dict(item.split("=") for item in f.read().split())

            check(int(settings["rate"]) == args.rate,
                  "Ardour runs at %s Hz, not %d" % (settings["rate"], args.rate))
            check(not port_is_free(), "nobody holds UDP port %d while Tessivo runs in Ardour" % PORT)
            info, config = check_alive_over_udp(int(settings["rate"]), int(settings["channels"]))
        finally:
            open(os.path.join(handshake, "checked"), "w").close()

        try:
            status = ardour.wait(timeout=MAX_ROLL_SECONDS + 60)
        except subprocess.TimeoutExpired:
            raise Failure("Ardour did not exit within %d s of rolling" % (MAX_ROLL_SECONDS + 60))

        exited_at = time.monotonic()
        log = output.text()
        check(status == 0, "Ardour exited with status %d" % status)
        stopped = os.path.join(handshake, "stopped")
        check(os.path.exists(stopped), "the session script did not finish")
        closing_seconds = time.time() - os.path.getmtime(stopped)
        problems = [line for line in log.splitlines() if line.startswith(("[ERROR]", "[FATAL]"))]
        check(not problems, "Ardour reported:\n" + "\n".join(problems))
        check(port_is_free(), "UDP port %d is still taken after Ardour exited" % PORT)

        levels = check_recordings(session_dir, int(settings["rate"]))
    except Failure:
        # Let Ardour wind down on its own first: how it exits is part of the story.
        try:
            ardour.wait(timeout=MAX_ROLL_SECONDS + 30)
        except subprocess.TimeoutExpired:
            ardour.kill()
            ardour.wait()
        print("---- ardour7-lua output ----\n" + output.text() + "\n----", file=sys.stderr)
        raise

    print(log)
    print("Ardour %s Hz, %s channels, %s-frame blocks" % (settings["rate"], settings["channels"],
                                                          settings["block"]))
    print("InfoReply: name %r, state %r, host %r, session %d"
          % (info["name"], info["state"], info["host"], info["session"]))
    print("ConfigReply: status %d, %d Hz, %d channels" % (config["status"], config["sample_rate"],
                                                          config["channels"]))
    print("\n".join(levels))
    print("ran %.1f s: rolling %.1f s after the start, exited %.1f s later, %.1f s of it closing "
          "the session and the engine" % (time.monotonic() - started, rolling_at - started,
                                           exited_at - rolling_at, closing_seconds))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the built Tessivo.vst3")
    parser.add_argument("--work", required=True, help="a folder for the session; emptied first")
    parser.add_argument("--rate", type=int, default=48000, help="Ardour's sample rate")
    parser.add_argument("--script", default=os.path.join(os.path.dirname(__file__), "master-bus.lua"))
    parser.add_argument("--lua-tool", default="ardour7-lua")
    parser.add_argument("--scanner", default="/usr/lib/ardour7/ardour-vst3-scanner")
    args = parser.parse_args()

    try:
        run(args)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1

    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
