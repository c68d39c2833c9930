#!/usr/bin/env python3
"""Checks that no process a test started outlives that test.

Usage: check_test_processes.py

Every test process keeps its files in a private folder named tickwell-test-<its pid>-<random>
(below the temporary folder). A process whose command line or environment still names such a
folder after the test process with that pid has ended was started, directly or not, by a test
and left running: a daemon a program under test spawned on demand, say. Each one is named with
its command line, and the check exits 1. Processes of tests still running (their test process is
alive) and processes that name no such folder are not looked at. Zombies have ended already.
A process that names no such folder (one that dropped its environment) is caught by its test
process instead: that takes in every orphan below it and, when its main returns, names and ends
each child still running and fails; and, however the test process ends (exit(), quick_exit(), a
crash), by the test launcher ctest runs it under (platform/testsupport/TestLauncher.cpp), which
takes in what the test process left and does the same.
"""

import os
import re
import sys

FOLDER = re.compile(rb"/tickwell-test-(\d+)-[A-Za-z0-9]{6}(?:/|\x00|$)")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def state(pid):
    stat = read(f"/proc/{pid}/stat")
    close = stat.rfind(b")")
    return stat[close + 2:close + 3] if close >= 0 else b""


def alive(pid):
    return os.path.isdir(f"/proc/{pid}") and state(pid) not in (b"Z", b"X", b"")


def leftovers(root="/proc"):
    found = []
    me = os.getpid()
    for name in os.listdir(root):
        if not name.isdigit() or int(name) == me:
            continue
        pid = int(name)
        if state(pid) in (b"Z", b"X", b""):
            continue
        text = read(f"/proc/{pid}/cmdline") + b"\x00" + read(f"/proc/{pid}/environ")
        owners = {int(m.group(1)) for m in FOLDER.finditer(text)}
        ended = sorted(o for o in owners if o != pid and not alive(o))
        if ended:
            command = read(f"/proc/{pid}/cmdline").replace(b"\x00", b" ").decode(errors="replace")
            found.append((pid, ended, command.strip()))
    return found


def main():
    found = leftovers()
    for pid, owners, command in found:
        print(f"process {pid} outlives the test process {', '.join(map(str, owners))} "
              f"that started it: {command}")
    if found:
        return 1
    print("no process started by the tests outlives them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
