#!/usr/bin/env python3
"""The leftover-process check names a process that points into the folder of a test process that
has ended, leaves alone one whose test process still runs, and fails when it names one; a test
process run under the test launcher names, ends and fails for a child left running that points
nowhere (its environment dropped), however the test process ends: returning from main, exit(),
quick_exit() or a crash.

Usage: check_test_processes_test.py <tw_test_launcher> <leftover_child_probe>
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_test_processes  # noqa: E402


def environ(pid):
    return check_test_processes.read(f"/proc/{pid}/environ")


def until(condition, seconds=10.0):
    """Whether condition holds, polled until it does or the seconds are up."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return condition()
        time.sleep(0.01)
    return True


def folder_check(failures):
    ended = subprocess.Popen(["true"])
    ended.wait()
    gone = ended.pid
    children = []
    try:
        for owner in (gone, os.getpid()):
            env = dict(os.environ, HOME=f"/tmp/tickwell-test-{owner}-AbC123/home")
            children.append(subprocess.Popen(["sleep", "30"], env=env))
        # Until a child has exec'd, its environment is still ours.
        for owner, child in zip((gone, os.getpid()), children):
            named = f"/tickwell-test-{owner}-".encode()
            if not until(lambda pid=child.pid, named=named: named in environ(pid)):
                failures.append(f"the environment of {child.pid} never named its folder")
        found = {pid: owners for pid, owners, _ in check_test_processes.leftovers()}
        if found.get(children[0].pid) != [gone]:
            failures.append(f"the orphan {children[0].pid} was not named: {found}")
        if children[1].pid in found:
            failures.append(f"{children[1].pid}, whose test still runs, was named")
        run = subprocess.run([sys.executable, check_test_processes.__file__],
                             capture_output=True, text=True, check=False)
        if run.returncode != 1 or f"process {children[0].pid} " not in run.stdout:
            failures.append(f"the check did not fail naming {children[0].pid}: "
                            f"status {run.returncode}, {run.stdout!r}")
    finally:
        for child in children:
            child.kill()
            child.wait()


# How the probe's test process ends, and the status it ends with.
ENDS = {
    "return": 1,  # its main's own check fails it
    "exit": 1,  # the launcher fails it
    "quick_exit": 1,
    "crash": -signal.SIGSEGV,  # the launcher dies of the same signal
}


def probe_check(failures, launcher, probe):
    # All at once: each waits a few seconds for its orphan to end on its own before ending it.
    runs = {end: subprocess.Popen([launcher, probe], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True,
                                  env=dict(os.environ, TW_PROBE_END=end)) for end in ENDS}
    for end, run in runs.items():
        output = run.communicate(timeout=60)[0]
        started = re.search(r"orphan (\d+)", output)
        if not started:
            failures.append(f"{end}: the probe started no orphan: {output!r}")
            continue
        orphan = int(started.group(1))
        if run.returncode != ENDS[end] or f"process {orphan} outlives its test" not in output:
            failures.append(f"{end}: the test process did not fail naming {orphan}: "
                            f"status {run.returncode}, {output!r}")
        if check_test_processes.alive(orphan):
            failures.append(f"{end}: the orphan {orphan} was left running")
            os.kill(orphan, 9)


def main():
    failures = []
    folder_check(failures)
    probe_check(failures, sys.argv[1], sys.argv[2])
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{1 + len(ENDS)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
