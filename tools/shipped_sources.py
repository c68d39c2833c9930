"""Shared by the source checks: walks the shipped C++ sources under folders of a checkout (tests and
test support left out) and reports what a check found."""

import os
import sys


def shipped_sources(root, tops):
    """Yields (path relative to root, text) of every .h and .cpp below root/top for each top."""
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ('tests', 'testsupport'))
            for name in sorted(files):
                if name.endswith(('.h', '.cpp')):
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, root).replace(os.sep, '/')
                    with open(path, encoding='utf-8', errors='replace') as f:
                        yield rel, f.read()


def report(what, problems):
    """Prints the problems to standard error; the exit status of the check."""
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f'{what}: {len(problems)} problem(s)', file=sys.stderr)
        return 1
    return 0
