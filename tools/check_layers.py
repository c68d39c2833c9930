#!/usr/bin/env python3
"""Checks that the parts of the tree include one another in one direction only.

Usage: check_layers.py ROOT [BUILD]

The order lives in one table (ORDER below): for each folder that is split into layers, its
layers and what each may include besides itself. A file sits in a chain of layers, one per level
(kits/platform/net/X.cpp: kits/platform, then kits/platform/net); an include is allowed where the
two chains first part, when the target's layer there is one the file's layer may include. A
folder's own files (those in none of its layers, such as kits/platform/*.cpp) sit below all of its
layers, and a layer that may include them names the folder itself.

Besides:
  - includes of ours are spelled from the root, in quotes, through no "." or ".." (a quoted
    include is also searched from the including file's folder, and a layer's view of the tree
    links folders whose ".." is the root, so any other spelling could reach around the order);
  - production code never includes tests or test support (folders named tests/ or testsupport/);
    tests and test support are leaves. Test support, and the tests in a folder's own files, see
    all of that folder; every test may also include the tools' test services and, within the
    kits, any kit; test code is checked against the order of the tree's top only when it
    includes test code;
  - in core/, only UI/ folders show UI: outside them and the gui tests nothing includes Qt or
    platform/ui (but platform/ui/WindowRef.h, which holds no Qt type), and a module's UI/ headers
    are included only by UI/ folders, the top module (which wires everything together) and gui
    tests;
  - crash-time code (the folders of CRASH_TIME, each the crash-time half of one library, whose
    archives the crash-time symbol check reads whole) includes of ours only crash-time folders'
    files, its own library's set-up headers no more than another's, so the only functions of ours
    it can name are crash-time ones (one it calls through a pointer it was handed, as the crash
    kit's delegate callback, is not seen) and a header's path says whether what it declares may
    run in the handler; a folder named crashtime/ is in that table;
  - every tracked C or C++ file is read as text, not preprocessed (headers, sources and included
    fragments of every suffix; outside a git work tree, every such file under ROOT), with
    backslash-continued lines joined: each #include or #include_next line is checked, under
    whatever #if it stands, and no include is followed into a file that is not read; an include whose name is not a literal "..." or <...> (a macro, an unfinished line)
    fails, as does an include of ours that lies in no layer.
Given BUILD (a Ninja build of ROOT, after it has built), also what the compiler itself read: for
each object built there, every file of ours that Ninja's dependency log says its compiler read
must be one the includes this check reads lead to from the object's source, so an include of any
spelling (%:include, #/**/include) or a header named on the command line is seen too; the file it
names is refused, with the layer it goes up to when it does. An object older than what it is
compiled from is left for the build to redo (said on standard output); a built object that the
log holds no record for fails; with nothing built, there is nothing to hold to.
Which code may start a thread is checked on the objects, not here (tools/check_thread_starts.py).
Every folder of a split folder is in the table. A system include (<...>) is not ours to check,
unless it names one of our folders. Exits 1, naming each offending line.
"""

import os
import re
import struct
import subprocess
import sys

from shipped_sources import report

# Any include directive, and the literal name that a readable one spells (followed by nothing
# but a comment).
DIRECTIVE = re.compile(r'^\s*#\s*include(?:_next)?\b(.*)$')
LITERAL = re.compile(r'^\s*([<"])([^>"]+)[>"]\s*(?://.*|/\*.*)?$')
QT_HEADER = re.compile(r'^Q[A-Za-z]*(/|$)')
# C and C++ files by suffix: headers, sources and included fragments.
SOURCE_SUFFIXES = ('.h', '.hh', '.hpp', '.hxx', '.h++', '.inc', '.inl', '.ipp', '.tcc', '.tpp',
                   '.c', '.cc', '.cpp', '.cxx', '.c++', '.cppm', '.ixx', '.m', '.mm')
TOPS = ('platform', 'core', 'kits', 'app', 'tools', 'bench')
KITS = ('kits/platform', 'kits/analytics', 'kits/crash')

CORE_MODULES = ('Library', 'Model', 'UserMessages', 'Settings', 'Services', 'Timing',
                'PlatformServices', 'Actions', 'ViewModels', 'Assembly')
CORE_TOP = f'core/Source/{CORE_MODULES[-1]}'


def in_order(folder, names):
    """Layers of which each may include those before it."""
    return {f'{folder}/{name}': {f'{folder}/{n}' for n in names[:i]}
            for i, name in enumerate(names)}


# For each split folder ('' is the root): its layers, and what each may include besides itself.
ORDER = {
    '': {
        'platform': set(),
        'core': {'platform'},
        'kits/platform': {'platform'},
        'kits/analytics': {'platform', 'kits/platform'},
        'kits/crash': {'platform', 'kits/platform', 'kits/analytics'},
        'app': {'platform', 'core', *KITS},
        'tools': {'platform', 'core', *KITS, 'app'},
        'bench': {'platform', 'core', *KITS, 'app', 'tools'},
    },
    # The foundation at the bottom, the rest each over it alone; the machine layer beside it.
    'platform': {
        'platform/foundation': set(),
        'platform/machine': set(),
        'platform/tasks': {'platform/foundation'},
        'platform/signals': {'platform/foundation'},
        'platform/inject': {'platform/foundation'},
        'platform/store': {'platform/foundation'},
        'platform/desktop': {'platform/foundation'},
        'platform/ui': {'platform/foundation'},
    },
    # The kit platform's own files at the bottom; the HTTP stack over them, the settings flow
    # over all; the Mach-O reader apart.
    'kits/platform': {
        'kits/platform/macho': set(),
        'kits/platform/net': {'kits/platform'},
        'kits/platform/settings': {'kits/platform', 'kits/platform/macho', 'kits/platform/net'},
    },
    # core/'s own files are its test support.
    'core': {'core/Source': set()},
    'core/Source': in_order('core/Source', CORE_MODULES),
}


# The crash-time folders, each with the library it is the crash-time half of. The check of
# crash-time symbols reads their archives whole; here each may include, of ours, only crash-time
# folders' files.
CRASH_TIME = {
    'platform/machine/crashtime': 'platform/machine',
    'kits/platform/macho/crashtime': 'kits/platform/macho',
    'kits/crash/crashtime': 'kits/crash',
}


def crash_time_folder(path):
    return next((folder for folder in CRASH_TIME if path.startswith(folder + '/')), None)


def crash_time_problem(rel, target):
    """Why crash-time file rel may not include target, or None."""
    folder = crash_time_folder(rel)
    if folder is None or crash_time_folder(target) is not None:
        return None
    return 'crash-time code includes code outside the crash-time folders'


def closure(folder, layer):
    seen, todo = set(), list(ORDER[folder][layer])
    while todo:
        below = todo.pop()
        if below in seen:
            continue
        seen.add(below)
        todo.extend(ORDER[folder].get(below, ()))
    return seen


BELOW = {(folder, layer): closure(folder, layer) for folder in ORDER for layer in ORDER[folder]}


def is_test_path(path):
    parts = path.split('/')[:-1]
    return 'tests' in parts or 'testsupport' in parts


def chain(path):
    """The layers holding path, outermost first, and the split folder whose own files hold it
    (None when the innermost layer is not split)."""
    layers, folder = [], ''
    while folder in ORDER:
        inside = [layer for layer in ORDER[folder] if path.startswith(layer + '/')]
        if not inside:
            return layers, folder
        layers.append(max(inside, key=len))
        folder = layers[-1]
    return layers, None


def unlisted_folder(path):
    """The folder of path that a split folder holds but its table does not, or None."""
    layers, folder = chain(path)
    if folder is None or folder == '':
        return None
    rest = path[len(folder) + 1:].split('/')[:-1]
    if not rest or rest[0] in ('tests', 'testsupport'):
        return None
    return f'{folder}/{rest[0]}'


def spelling_problem(target):
    parts = target.split('/')
    if any(part in ('', '.', '..') for part in parts):
        return 'spelled through "." or ".." (spell it from the root)'
    if parts[0] not in TOPS:
        return 'not spelled from the root'
    return None


def order_problem(rel, target, is_test, top_only):
    """Why rel may not include target under the table's order, or None."""
    source, source_folder = chain(rel)
    used, used_folder = chain(target)
    if not used:
        return None
    if top_only:
        source, used = source[:1], used[:1]
    for level, used_layer in enumerate(used):
        if level >= len(source):
            # The file is among its split folder's own files, which sit below its layers; tests
            # there see the whole folder.
            return None if is_test else f'{source_folder} is below {used_layer}'
        own = source[level]
        if own == used_layer:
            continue
        folder = '' if level == 0 else source[level - 1]
        allowed = set(BELOW[(folder, own)])
        if level == 0 and is_test:
            allowed |= {'tools', *(KITS if own in KITS else ())}
        if used_layer in allowed:
            return None
        return f'{own} is below {used_layer}'
    if len(source) > len(used) and not is_test and not top_only:
        # The target is among the own files of a split folder that holds the file's layer.
        folder = used[-1]
        if folder not in BELOW[(folder, source[len(used)])]:
            return f'{source[len(used)]} is below the own files of {folder}'
    return None


def core_ui_problem(rel, quote, target, is_test):
    parts = rel.split('/')
    is_gui_test = 'tests' in parts and 'gui' in parts
    is_ui = not is_test and 'UI' in parts
    if is_ui or is_gui_test:
        return None
    if quote == '<':
        return 'Qt outside a UI folder' if QT_HEADER.match(target) else None
    if target.startswith('platform/ui/'):
        return None if target == 'platform/ui/WindowRef.h' else 'the UI layer outside a UI folder'
    tparts = target.split('/')
    if (len(tparts) > 3 and tparts[:2] == ['core', 'Source'] and 'UI' in tparts[3:]
            and not rel.startswith(CORE_TOP + '/')):
        return f'the UI part of {tparts[2]} outside UI code'
    return None


def logical_lines(text):
    """(first line number, line) with backslash-continued lines joined."""
    lines = text.split('\n')
    number = 0
    while number < len(lines):
        start, line = number + 1, lines[number]
        while line.endswith('\\') and number + 1 < len(lines):
            number += 1
            line = line[:-1] + lines[number]
        number += 1
        yield start, line


def check_file(root, rel, problems):
    is_test = is_test_path(rel)
    top = rel.split('/')[0]
    layers, _ = chain(rel)
    if not layers:
        problems.append(f'{rel}: in no layer (kits/ holds {", ".join(KITS)})')
        return
    unlisted = unlisted_folder(rel)
    placed = not unlisted or is_test
    if not placed:
        problems.append(f'{rel}: {unlisted} is a folder missing from the layer table')
    parts = rel.split('/')[:-1]
    if 'crashtime' in parts and crash_time_folder(rel) is None:
        folder = '/'.join(parts[:parts.index('crashtime') + 1])
        problems.append(f'{rel}: {folder} is a crash-time folder missing from the layer table')
    with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
        text = f.read()
    for number, line in logical_lines(text):
        directive = DIRECTIVE.match(line)
        if not directive:
            continue
        match = LITERAL.match(directive.group(1))
        if not match:
            problems.append(f'{rel}:{number}: includes {directive.group(1).strip() or "nothing"}: '
                            'not a literal "..." or <...> name, so its layer cannot be checked')
            continue
        quote, target = match.groups()
        where = f'{rel}:{number}: includes {target}'
        if top == 'core':
            problem = core_ui_problem(rel, quote, target, is_test)
            if problem:
                problems.append(f'{where}: {problem}')
        if quote == '<' and target.split('/')[0] not in TOPS:
            continue
        problem = spelling_problem(target)
        if problem:
            problems.append(f'{where}: {problem}')
            continue
        if quote == '<':
            problems.append(f'{where}: ours, so spelled in quotes')
            continue
        if not chain(target)[0]:
            problems.append(f'{where}: in no layer (kits/ holds {", ".join(KITS)})')
            continue
        target_is_test = is_test_path(target)
        if target_is_test and not is_test and top not in ('tools', 'bench'):
            problems.append(f'{where}: test code in production code')
            continue
        unlisted = unlisted_folder(target)
        if unlisted and not target_is_test:
            problems.append(f'{where}: {unlisted} is a folder missing from the layer table')
            continue
        problem = crash_time_problem(rel, target)
        if problem:
            problems.append(f'{where}: {problem}')
            continue
        if not placed:
            continue
        # Test code including test code: only the tree's top order holds.
        problem = order_problem(rel, target, is_test, target_is_test and is_test)
        if problem:
            problems.append(f'{where}: {problem}')


def tracked_files(root):
    """The C and C++ files git tracks under root, or None when root is not a work tree's top."""
    try:
        top = subprocess.run(['git', '-C', root, 'rev-parse', '--show-toplevel'],
                             capture_output=True, text=True, check=False)
        if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(root):
            return None
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z'], capture_output=True,
                                text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return sorted(rel for rel in listed.stdout.split('\0')
                  if rel.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, rel)))


def all_files(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/'))
    return found


def check(root):
    problems = []
    files = tracked_files(root)
    for rel in files if files is not None else all_files(root):
        check_file(root, rel, problems)
    return problems


# An object the build compiles from C or C++, and the file it compiles (Ninja's manifest, as
# CMake writes it).
COMPILE = re.compile(r'^build ((?:[^:$\s]|\$.)+\.o): C(?:XX)?_COMPILER__\S* ((?:[^$\s|]|\$.)+)',
                     re.MULTILINE)
DEPS_SIGNATURE = b'# ninjadeps\n'


def unescape(path):
    return re.sub(r'\$(.)', r'\1', path)


def deps_log(path):
    """{object: (record time in ns, [files its compiler read])} from Ninja's dependency log, the
    last record of each object winning; {} when there is none. Read without Ninja, which would
    open the log for writing while a build may be appending to it; a record cut short by that
    build is left out."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError:
        return {}
    if not data.startswith(DEPS_SIGNATURE) or len(data) < 16:
        return {}
    names, records, at = [], {}, 16
    while at + 4 <= len(data):
        (size,) = struct.unpack_from('<I', data, at)
        is_deps, size = size >> 31, size & 0x7fffffff
        if at + 4 + size > len(data):
            break
        body = data[at + 4:at + 4 + size]
        at += 4 + size
        if not is_deps:
            names.append(body[:-4].rstrip(b'\0').decode(errors='replace'))
            continue
        out, low, high = struct.unpack_from('<iII', body)
        read = struct.unpack_from(f'<{(size - 12) // 4}i', body, 12)
        if out < len(names) and all(i < len(names) for i in read):
            records[names[out]] = ((high << 32) | low, [names[i] for i in read])
    return records


def included_files(path, root, cache):
    """The real paths of the files the includes of path that the check reads may name: quoted
    names from path's folder or the root, names in angle brackets from the root."""
    if path not in cache:
        cache[path] = set()
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            return cache[path]
        for _, line in logical_lines(text):
            directive = DIRECTIVE.match(line)
            match = directive and LITERAL.match(directive.group(1))
            if match:
                quote, target = match.groups()
                folders = (os.path.dirname(path), root) if quote == '"' else (root,)
                cache[path].update(os.path.realpath(os.path.join(folder, target))
                                   for folder in folders)
    return cache[path]


def reachable(source, root, cache):
    seen, todo = set(), [os.path.realpath(source)]
    while todo:
        path = todo.pop()
        if path not in seen:
            seen.add(path)
            todo.extend(included_files(path, root, cache))
    return seen


def mtime_ns(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def compiled_problems(root, build):
    """The files of ours that the compiler read for an object of the build in build, which no
    include the check reads leads to from the object's source: so every file the compiler read
    was checked, whatever spelling an include took (%:include, #/**/include) or a header named on
    the command line. Objects not built are not looked at, nor those older than a file they were
    compiled from (the build redoes them); a built object without a record of what it read
    fails."""
    try:
        with open(os.path.join(build, 'build.ninja'), encoding='utf-8', errors='replace') as f:
            manifest = f.read()
    except OSError:
        return [f'{build}: no Ninja build there, so what the compiler read cannot be checked']
    built = [(unescape(obj), unescape(source)) for obj, source in COMPILE.findall(manifest)
             if mtime_ns(os.path.join(build, unescape(obj))) is not None]
    records = deps_log(os.path.join(build, '.ninja_deps'))
    problems, cache, skipped, seen = [], {}, 0, set()
    for obj, source in built:
        record = records.get(obj)
        if record is None:
            problems.append(f'{obj}: built, but the build holds no record of what its compiler '
                            'read (.ninja_deps): build again before checking')
            continue
        written, read = record
        stamps = [mtime_ns(os.path.join(build, path)) for path in [obj, *read]]
        if stamps[0] > written or any(stamp is None or stamp > stamps[0] for stamp in stamps):
            skipped += 1
            continue
        leads_to = reachable(os.path.join(build, source), root, cache)
        unseen = {real for real in (os.path.realpath(os.path.join(build, path)) for path in read)
                  if real.startswith(root + os.sep) and real not in leads_to
                  and not real.startswith(os.path.realpath(build) + os.sep)}
        # Only the files the hidden includes name, not all that those include in turn.
        named = unseen - {path for hidden in unseen
                          for path in reachable(hidden, root, cache) - {hidden}} or unseen
        where = os.path.relpath(os.path.realpath(os.path.join(build, source)), root)
        for real in sorted(named):
            rel = os.path.relpath(real, root).replace(os.sep, '/')
            if (where, rel) in seen:
                continue
            seen.add((where, rel))
            order = order_problem(where, rel, is_test_path(where), False) if chain(rel)[0] else None
            problems.append(f'{where}: its compiler read {rel}, which no include the check reads '
                            'leads to (one spelled otherwise, or named on the command line)'
                            + (f': {order}' if order else ''))
    if not built:
        print('layering: no object is built yet, so none is held to what its compiler read')
    if skipped:
        print(f'layering: {skipped} object(s) older than what they are compiled from, not held '
              'to what their compiler read: build first')
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    problems = check(root)
    if len(argv) == 3:
        problems += compiled_problems(os.path.realpath(root), os.path.abspath(argv[2]))
    return report('layering', problems)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
