#!/usr/bin/env python3
"""Starts one program and times the lines it writes to stderr, for
tests/bench/webview_bench.sh.

  startup_probe.py --log FILE --wait NAME=TEXT [--wait NAME=TEXT]...
                   [--mark NAME=TEXT]... [--settle S] [--patience S] -- CMD ARGS...

Each NAME is the time in milliseconds from just before the spawn to the
first stderr line containing TEXT, read as the line arrives. Once every
--wait line has been seen and --settle seconds more have passed, the
program's resident memory (VmRSS of its own process; its child processes
apart) is read, and the program is stopped with SIGTERM (SIGKILL after a
grace period), then any child process it left behind. Prints one line of
NAME=VALUE pairs: the times, rss_kb and children_rss_kb. stderr is copied to
FILE. Exits 1 when a --wait line did not come within --patience seconds.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import time


def parse_pairs(values, option):
    pairs = []
    for value in values:
        name, sep, text = value.partition("=")
        if not sep or not name or not text:
            sys.exit(f"startup_probe: {option} needs NAME=TEXT, not {value!r}")
        pairs.append((name, text.encode()))
    return pairs


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_time(stat_text):
    # The command name is in parentheses and may hold blanks.
    fields = stat_text.rsplit(")", 1)[1].split()
    return int(fields[1]), fields[19]


def children(pid):
    """(pid, start time) of each child, so that a pid reused later is left alone."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                parent, started = start_time(stat.read())
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.append((int(entry), started))
    return found


def kill_if_same(kid):
    pid, started = kid
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            if start_time(stat.read())[1] != started:
                return
        os.kill(pid, signal.SIGKILL)
    except (OSError, IndexError, ValueError):
        pass


def stop(proc, fd, log, grace):
    """Ends the program, still copying what it writes so that it never blocks on a full pipe."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while proc.poll() is None and time.monotonic() < deadline:
        if fd is not None and select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 65536)
            if chunk:
                log.write(chunk)
            else:
                fd = None
        elif fd is None:
            time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--wait", action="append", default=[])
    parser.add_argument("--mark", action="append", default=[])
    parser.add_argument("--settle", type=float, default=0.5)
    parser.add_argument("--patience", type=float, default=60)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    waits = parse_pairs(args.wait, "--wait")
    marks = parse_pairs(args.mark, "--mark")
    if not command or not waits:
        sys.exit("startup_probe: needs --wait NAME=TEXT and a command")

    seen = {}
    pending = b""
    with open(args.log, "wb") as log, open(os.devnull, "rb") as nothing:
        start = time.monotonic_ns()
        proc = subprocess.Popen(command, stdin=nothing, stderr=subprocess.PIPE)
        fd = proc.stderr.fileno()
        deadline = time.monotonic() + args.patience
        settled_at = None
        open_ = True
        while True:
            now = time.monotonic()
            if settled_at is not None and now >= settled_at:
                break
            if now >= deadline:
                break
            limit = (settled_at if settled_at is not None else deadline) - now
            ready = select.select([fd], [], [], limit)[0] if open_ else []
            if not ready:
                if not open_:
                    # The program closed stderr (it ended); nothing more comes.
                    break
                continue
            chunk = os.read(fd, 65536)
            arrived = time.monotonic_ns()
            if not chunk:
                open_ = False
                continue
            log.write(chunk)
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                for name, text in waits + marks:
                    if name not in seen and text in line:
                        seen[name] = (arrived - start) / 1e6
            if settled_at is None and all(name in seen for name, _ in waits):
                settled_at = time.monotonic() + args.settle

        complete = all(name in seen for name, _ in waits)
        rss = rss_kb(proc.pid) if complete else 0
        kids = children(proc.pid)
        kids_rss = sum(rss_kb(pid) for pid, _ in kids) if complete else 0
        stop(proc, fd if open_ else None, log, grace=10)
        # The engine's helpers end with the connection to their parent; one
        # that has not after a moment is ended here, by the pid it had as a
        # child.
        for _ in range(20):
            if not any(os.path.exists(f"/proc/{pid}") for pid, _ in kids):
                break
            time.sleep(0.05)
        for kid in kids:
            kill_if_same(kid)
        proc.stderr.close()

    pairs = [f"{name}={seen[name]:.1f}" for name, _ in waits + marks if name in seen]
    pairs += [f"rss_kb={rss}", f"children_rss_kb={kids_rss}", f"exit={proc.returncode}"]
    print(" ".join(pairs))
    if not complete:
        missing = [name for name, _ in waits if name not in seen]
        print(f"startup_probe: no line for {', '.join(missing)} within {args.patience} s",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
