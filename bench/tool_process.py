"""What the benchmarks' scripts share: a program whose output is read on a thread, so that it
never blocks on a full pipe, the CPU time a process has used, and their command lines."""
import os
import subprocess
import sys
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    """User plus system time of the whole process, its finished threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def bench_arguments(usage, count):
    """The script's COUNT paths and its --name=value options, or the usage and exit."""
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)

    if len(args) != count:
        sys.exit(usage)

    return args, options


class ToolProcess:
    """A program started with its standard output read line by line on a thread."""

    def __init__(self, command, timeout=30.0):
        self.lines = []
        self.ended = False   # its output read to the end
        self.timeout = timeout
        self.seen = threading.Condition()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.seen:
                self.lines.append(line.rstrip("\n"))
                self.seen.notify_all()
        with self.seen:
            self.ended = True
            self.seen.notify_all()

    def wait_for(self, prefix, timeout=None):
        """The rest of the first line that starts with prefix, once the program printed it."""
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self.seen:
            while True:
                for line in self.lines:
                    if line.startswith(prefix):
                        return line[len(prefix):]
                left = end - time.monotonic()
                # Once the program is gone, only when its last lines are read too.
                if left <= 0 or self.ended:
                    raise RuntimeError(f"{os.path.basename(self.process.args[0])} never printed '{prefix}': {self.lines}")
                self.seen.wait(left)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
