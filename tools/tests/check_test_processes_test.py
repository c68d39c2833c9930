#!/usr/bin/env python3
"""The leftover-process check names a process that points into the folder of a test process that
has ended, and leaves alone one whose test process still runs."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_test_processes  # noqa: E402


def main():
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
        failures = []
        if found.get(children[0].pid) != [gone]:
            failures.append(f"the orphan {children[0].pid} was not named: {found}")
        if children[1].pid in found:
            failures.append(f"{children[1].pid}, whose test still runs, was named")
    finally:
        for child in children:
            child.kill()
            child.wait()
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
