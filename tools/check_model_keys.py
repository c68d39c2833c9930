#!/usr/bin/env python3
"""Checks that the application names stored attributes through the model-key constants.

Usage: check_model_keys.py ROOT

Reads the names of core/Source/Model/BTModelKeys.h and every C++ source of app/ outside tests.
The compiler holds most calls that name a stored attribute to a key (observing a stored object,
binding or reading an action builder's value take a BTModelKeyName); this check holds the rest:
it fails on a fetch predicate made by the platform's Predicate::format or parse (the application
makes them with BTModelPredicate, which takes the key), and on a string literal spelling a key's
name among the arguments of an observation of any other object, naming file and line. Exits 1 on
any, 2 when the keys cannot be read.
"""

import os
import re
import sys

from shipped_sources import report, shipped_sources

KEYS_HEADER = 'core/Source/Model/BTModelKeys.h'
KEY = re.compile(r'static constexpr BTModelKeyName k\w+\{"(\w+)"\};')
# The calls whose arguments name a stored attribute, up to the end of their first argument list
# line or statement.
CALL = re.compile(r'\b(observeScoped|observeDetached|Predicate::format)\s*\(')
PLATFORM_PREDICATE = re.compile(r'\bPredicate::(?:format|parse)\s*\(')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def problems_in(rel, text, keys):
    found = [f'{rel}:{text.count(chr(10), 0, call.start()) + 1}: makes a fetch predicate with the '
             'platform\'s Predicate; use BTModelPredicate (core/Source/Model/BTManagedObject.h)'
             for call in PLATFORM_PREDICATE.finditer(text)]
    for call in CALL.finditer(text):
        end = min((i for i in (text.find(';', call.end()), text.find('{', call.end())) if i >= 0),
                  default=len(text))
        for literal in LITERAL.finditer(text, call.end(), end):
            if literal.group(1) in keys:
                line = text.count('\n', 0, literal.start()) + 1
                found.append(f'{rel}:{line}: spells the model key "{literal.group(1)}" in '
                             f'{call.group(1)}; use BTModelKey (core/Source/Model/BTModelKeys.h)')
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    try:
        with open(os.path.join(root, KEYS_HEADER), encoding='utf-8') as f:
            keys = set(KEY.findall(f.read()))
    except OSError as error:
        print(f'{KEYS_HEADER}: {error}', file=sys.stderr)
        return 2
    if not keys:
        print(f'{KEYS_HEADER}: no keys read', file=sys.stderr)
        return 2
    problems = []
    for rel, text in shipped_sources(root, ['app']):
        problems.extend(problems_in(rel, text, keys))
    return report('model keys', problems)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
