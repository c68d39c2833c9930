#!/usr/bin/env python3
"""Checks that shipped code keeps its long-lived objects in tw::NoDestructor, not through new.

Usage: check_static_objects.py ROOT

Reads every C++ source and header of platform/, core/, kits/ and app/ under ROOT outside tests/
and testsupport/ folders, and fails on a variable declared static whose initialiser makes an
object with new (a static pointer to one, or a static reference into one): such an object is
never destroyed, as it must not be, but it slips past the exit-time destructor warning that
holds every other static object to tw::NoDestructor, so it is kept the one way. The initialiser
is read whole, whatever its form (after =, in braces or in parentheses, across lines up to the ;
that ends the declaration), so a new inside a cast, a call or a lambda in it counts too; comments
and string literals are not read, and a new handed straight to a std::shared_ptr or
std::unique_ptr is owned by it. Text, not a parse: a static function's parameter list followed by
its body or qualifiers is told from a parenthesised initialiser by what follows it. Names file
and line. Exits 1 on any.
"""

import re
import sys

from shipped_sources import report, shipped_sources

SHIPPED = ('platform', 'core', 'kits', 'app')
# The keyword, and the operator a static's initialiser must not use.
STATIC = re.compile(r'\bstatic\b')
NEW = re.compile(r'\bnew\b')
# A new handed at once to the smart pointer that owns it: the static holds the pointer, which the
# exit-time destructor warning already holds to tw::NoDestructor.
OWNED_NEW = re.compile(r'\b(?:shared|unique)_ptr\s*<[^;(){}]*>\s*[({]\s*new\b')
# A comment, or a string or character literal (raw strings included): blanked before reading,
# so that neither a word in them nor a bracket they hold is taken for code.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"'
                      r"|(?<![\w'])'(?:\\.|[^'\\\n])+'", re.DOTALL)
OPEN, CLOSE = '([{', ')]}'
# What may follow a declarator's parameter list in a function's declaration (its qualifiers, a
# trailing return type), where a variable's parenthesised initialiser ends its declaration.
FUNCTION_TAIL = re.compile(r'\s*(?:[A-Za-z_&]|->)')
# A type defined in the declaration (static struct { ... } s): its body is not an initialiser.
TYPE_BODY = re.compile(r'\b(?:struct|class|union|enum(?:\s+class)?)\b(?:\s+\w+)?\s*(?::[^{;]*)?$')


def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def group_end(code, start):
    """The index past the bracket that closes the one at start (the text's end when none does)."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] in OPEN:
            depth += 1
        elif code[i] in CLOSE:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def declaration_end(code, start):
    """The index of the ; that ends the declaration going on at start, outside any brackets."""
    i = start
    while i < len(code) and code[i] != ';':
        if code[i] in CLOSE:
            return i
        i = group_end(code, i) if code[i] in OPEN else i + 1
    return i


def initialiser(code, start):
    """The initialisers of the declaration that the keyword static ends at start, or '' when it
    declares a function or initialises nothing: everything after its first =, { or ( (a variable
    may be initialised by any of them) up to the ; that ends it, across lines."""
    i = start
    while i < len(code):
        c = code[i]
        if c == ';' or c in CLOSE:
            return ''
        if c == '=' and code[i + 1:i + 2] != '=' and code[i - 1] not in '=!<>':
            return code[i + 1:declaration_end(code, i + 1)]
        if c == '{':
            if TYPE_BODY.search(code, start, i):
                # A type defined in the declaration; its initialiser, if any, follows it.
                i = group_end(code, i)
                continue
            return code[i:declaration_end(code, i)]
        if c in '([':
            end = group_end(code, i)
            rest = code[end:]
            if c == '(' and rest.lstrip()[:1] in (';', ','):
                return code[i:declaration_end(code, i)]
            if c == '(' and (rest.lstrip()[:1] == '{' or FUNCTION_TAIL.match(rest)):
                return ''
            i = end
            continue
        i += 1
    return ''


def makes_with_new(initialisers):
    return len(NEW.findall(initialisers)) > len(OWNED_NEW.findall(initialisers))


def problems_in(rel, text):
    code = NOT_CODE.sub(blank, text)
    return [f'{rel}:{code.count(chr(10), 0, match.start()) + 1}: a static object made with new; '
            'hold it in tw::NoDestructor (platform/foundation/NoDestructor.h)'
            for match in STATIC.finditer(code) if makes_with_new(initialiser(code, match.end()))]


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
