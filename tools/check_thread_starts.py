#!/usr/bin/env python3
"""Checks that shipped code starts threads only through tw::startThread.

Usage: check_thread_starts.py SOURCE_ROOT BUILD_DIR

Reads, with nm, every object file under BUILD_DIR that was compiled from a shipped source (under
platform/, core/, kits/ or app/ of SOURCE_ROOT, outside tests/ and testsupport/ folders). Only the
object of platform/foundation/Thread.cpp, which gives each thread its name, its alternate signal
stack and the crash kit's start hook, may refer to what starts a thread: std::thread's start
(std::thread::_M_start_thread, behind std::thread, std::jthread and std::async), pthread_create,
std::async's shared state, Qt's QThread start (QThread::start, QThread::create), the starts of
its thread pools (QThreadPool::start and its kin; sizing a pool starts nothing) and QtConcurrent,
GLib's thread and thread-pool starts, and timer_create (a timer whose notification is SIGEV_THREAD starts a thread for each expiry; the object does not say which
kind it asks for, so every timer_create is refused).
Any other object that does fails, named with its source. A library of others that starts threads
of its own inside itself is not our object and is not read. Exits 1 on any, 2 when no shipped
object (or not Thread.cpp's) is found or nm fails.
"""

import os
import re
import subprocess
import sys

SHIPPED = ('platform', 'core', 'kits', 'app')
THREAD_STARTER = 'platform/foundation/Thread.cpp'
# Each way to start a thread, by the symbols an object that uses it has: std::thread's start
# (behind std::thread, std::jthread and std::async), the C library's, std::async's own state (its
# instances are mostly inlined, its shared state's functions are not), Qt's (QThread::create is
# inline and ends in createThreadImpl; QtConcurrent is templates whose instances are the object's
# own), GLib's, and a timer that may notify on a new thread.
STARTS = (
    ('std::thread::_M_start_thread', re.compile(r'^std::thread::_M_start_thread\(')),
    ('pthread_create', re.compile(r'^pthread_create$')),
    ('std::async', re.compile(r'(?:^|\s)std::async<|std::__future_base::_Async_state')),
    ('QThread', re.compile(r'^QThread::(?:start|createThreadImpl)\(')),
    ('QThreadPool', re.compile(r'^QThreadPool::(?:start|tryStart|startOnReservedThread)\(')),
    ('QtConcurrent', re.compile(r'(?:^|[\s<(,])QtConcurrent::')),
    ('g_thread_new', re.compile(r'^g_thread_(?:new|try_new|create|create_full|pool_new'
                                r'|pool_new_full)$')),
    ('timer_create', re.compile(r'^timer_create$')),
)
SYMBOL = re.compile(r'^\s*(?:[0-9a-fA-F]+\s+)?[A-Za-z]\s+(.+?)\s*$')


def source_of(build_dir, source_root, obj):
    """The source file obj was compiled from (folder/CMakeFiles/target.dir/rel.o), or None."""
    rel = os.path.relpath(obj, build_dir).replace(os.sep, '/')
    match = re.match(r'^(?:(.*)/)?CMakeFiles/[^/]+\.dir/(.+)\.o$', rel)
    if not match:
        return None
    folder, source = match.group(1) or '', match.group(2)
    path = os.path.normpath(os.path.join(folder, source.replace('__/', '../')))
    path = path.replace(os.sep, '/')
    return path if os.path.isfile(os.path.join(source_root, path)) else None


def is_shipped(source):
    parts = source.split('/')
    return parts[0] in SHIPPED and 'tests' not in parts[:-1] and 'testsupport' not in parts[:-1]


def thread_starts(objects):
    """For each of the objects, the ways to start a thread its symbols (defined or not) show. nm
    reads them in batches, naming the file on each line."""
    found = {obj: set() for obj in objects}
    for first in range(0, len(objects), 200):
        batch = objects[first:first + 200]
        result = subprocess.run(['nm', '-A', '-C', *batch], capture_output=True, text=True,
                                check=False)
        if result.returncode != 0:
            raise OSError(result.stderr.strip() or 'nm failed')
        for line in result.stdout.splitlines():
            obj, _, rest = line.partition(':')
            match = SYMBOL.match(rest)
            if obj not in found or not match:
                continue
            name = re.sub(r'@+[A-Za-z0-9_.]+$', '', match.group(1))
            found[obj].update(way for way, pattern in STARTS if pattern.search(name))
    return {obj: sorted(names) for obj, names in found.items()}


def shipped_objects(source_root, build_dir):
    objects = []
    for folder, dirs, files in os.walk(build_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith('.o'):
                continue
            obj = os.path.join(folder, name)
            source = source_of(build_dir, source_root, obj)
            if source is not None and is_shipped(source):
                objects.append((source, obj))
    return objects


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_root, build_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    objects = shipped_objects(source_root, build_dir)
    if not any(source == THREAD_STARTER for source, _ in objects):
        print(f'{build_dir}: no object of {THREAD_STARTER} found (is the tree built?)',
              file=sys.stderr)
        return 2
    others = [(source, obj) for source, obj in objects if source != THREAD_STARTER]
    try:
        starts = thread_starts([obj for _, obj in others])
    except OSError as error:
        print(f'{build_dir}: {error}', file=sys.stderr)
        return 2
    problems = 0
    for source, obj in others:
        for way in starts[obj]:
            problems += 1
            print(f'{source} ({os.path.relpath(obj, build_dir)}): refers to {way}: starts a '
                  'thread other than through tw::startThread', file=sys.stderr)
    if problems:
        print(f'thread starts: {problems} problem(s)', file=sys.stderr)
        return 1
    print(f'{len(objects)} shipped object(s): threads start only in {THREAD_STARTER}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
