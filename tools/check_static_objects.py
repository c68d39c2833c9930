#!/usr/bin/env python3
"""Checks that shipped code keeps its long-lived objects in tw::NoDestructor, not through new.

Usage: check_static_objects.py ROOT

Reads every C++ source and header of platform/, core/, kits/ and app/ under ROOT outside tests/
and testsupport/ folders, and fails on a variable declared static whose initialiser makes an
object with new (a static pointer to one, or a static reference into one): such an object is
never destroyed, as it must not be, but it slips past the exit-time destructor warning that
holds every other static object to tw::NoDestructor, so it is kept the one way. Names file and
line. Exits 1 on any.
"""

import re
import sys

from shipped_sources import report, shipped_sources

SHIPPED = ('platform', 'core', 'kits', 'app')
# A static declaration up to its initialiser, then new (after a * for a reference into it).
STATIC_NEW = re.compile(r'(?:^|[;{])[ \t]*(?:(?:inline|const|constexpr|thread_local)\s+)*'
                        r'(?P<static>static)\b[^;{}()=]*=\s*\*?\s*new\b', re.MULTILINE)


def problems_in(rel, text):
    return [f'{rel}:{text.count(chr(10), 0, match.start("static")) + 1}: a static object made with new; '
            'hold it in tw::NoDestructor (platform/foundation/NoDestructor.h)'
            for match in STATIC_NEW.finditer(text)]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    problems = []
    for rel, text in shipped_sources(root, SHIPPED):
        problems.extend(problems_in(rel, text))
    return report('static objects', problems)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
