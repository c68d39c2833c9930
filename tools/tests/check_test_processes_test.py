#!/usr/bin/env python3
"""The leftover-process check names a process that points into the folder of a test process that
has ended, leaves alone one whose test process still runs, and fails when it names one; a test
process names, ends and fails for a child left running that points nowhere (its environment
dropped).

Usage: check_test_processes_test.py <leftover_child_probe>
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_test_processes  # noqa: E402


def folder_check(failures):
    ended = subprocess.Popen(["true"])
    ended.wait()
    gone = ended.pid
    children = []
    try:
        for owner in (gone, os.getpid()):
            env = dict(os.environ, HOME=f"/tmp/tickwell-test-{owner}-AbC123/home")
            children.append(subprocess.Popen(["sleep", "30"], env=env))
        # Until the children have exec'd, their environment is still ours.
        time.sleep(0.3)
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


def probe_check(failures, probe):
    run = subprocess.run([probe], capture_output=True, text=True, timeout=60, check=False)
    output = run.stdout + run.stderr
    started = re.search(r"orphan (\d+)", output)
    if not started:
        failures.append(f"the probe started no orphan: {output!r}")
        return
    orphan = int(started.group(1))
    if run.returncode == 0 or f"process {orphan} outlives its test" not in output:
        failures.append(f"the test process did not fail naming {orphan}: "
                        f"status {run.returncode}, {output!r}")
    if check_test_processes.alive(orphan):
        failures.append(f"the orphan {orphan} was left running")
        os.kill(orphan, 9)


def main():
    failures = []
    folder_check(failures)
    probe_check(failures, sys.argv[1])
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
