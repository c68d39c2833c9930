#!/usr/bin/env python3
"""Checks that crash-time code calls only async-signal-safe functions.

Usage: check_crash_time_symbols.py ARCHIVE [ARCHIVE ...]

Each ARCHIVE is a static archive of crash-time code (every source under a crashtime/ folder is
in one, and nothing else is) or a shared object. The archives are read whole and together: a
symbol one of them defines is the crash-time code's own; every other symbol they use (for a
shared object, its dynamic undefined symbols) must be on the list below: the async-signal-safe
functions of POSIX, the few others that are safe in a handler on Linux, the loader's data and
what the toolchain itself adds. Anything else (malloc, operator new, stdio, a lock, the loader's symbol look-up, a
function of ours outside the crash-time archives) fails, named. A call through a function pointer
or a virtual function names no symbol, so it is not seen: the crash kit's delegate callback is
one. Exits 1 on any, 2 when the symbols cannot be read.
"""

import os
import re
import subprocess
import sys

# POSIX's async-signal-safe functions (POSIX.1-2017, "Signal Concepts", with the string and memory
# functions its 2016 edition added) that crash-time code calls or the compiler emits for it. Only
# functions on that list go here.
POSIX_SAFE = {
    '_exit', 'close', 'fstat', 'getpid', 'open', 'read', 'write', 'unlink', 'time',
    'clock_gettime', 'sigaction', 'sigdelset', 'sigemptyset', 'sigfillset', 'sigsuspend',
    'pthread_sigmask', 'pthread_self', 'memchr', 'memcmp', 'memcpy', 'memmove', 'memset',
    'strchr', 'strcmp', 'strcpy', 'strlen', 'strncmp', 'strnlen', 'strrchr',
}
# Not on POSIX's list, but safe inside a signal handler on Linux with glibc. Each is a plain
# system call (glibc's wrapper enters the kernel and touches no user-space state) or touches no
# shared state at all:
#   sigaltstack       the system call that installs a thread's alternate signal stack; POSIX
#                     does not list it, on Linux it is a bare system call.
#   fstatfs           the system call behind the storage figures, on a folder opened at set-up.
#   process_vm_readv  the kernel's copy of our own memory (a system call).
#   syscall           the raw system call entry (futex, gettid, tgkill, getdents64).
#   getcontext        register stores and one rt_sigprocmask system call.
#   __errno_location  the address of the thread's errno.
#   _dl_find_object   the loader's lock-free object look-up, documented async-signal-safe.
LINUX_SAFE = {
    'sigaltstack', 'fstatfs', 'process_vm_readv', 'syscall', 'getcontext', '__errno_location',
    '_dl_find_object',
}
# Data the static linker and the loader provide, which the link-map walk reads (the dynamic
# section and the loader's debugging rendezvous); nothing is called.
LOADER_DATA = {'_DYNAMIC', '_r_debug'}
# What the toolchain adds to any shared object or position-independent object, never called by
# our code.
TOOLCHAIN = {
    '_GLOBAL_OFFSET_TABLE_', '__cxa_finalize', '__gmon_start__', '_ITM_deregisterTMCloneTable',
    '_ITM_registerTMCloneTable', '__stack_chk_fail',
}
# The sanitizers' runtimes, in the asan and tsan builds, and the type information the
# undefined-behaviour sanitizer's dynamic type check emits for our classes (data it reads, which
# refers to the C++ runtime's type-information tables; nothing is called).
SANITIZER_PREFIXES = ('__asan_', '__ubsan_', '__tsan_', '__sanitizer_', '__lsan_',
                      'vtable for __cxxabiv1::')

ALLOWED = POSIX_SAFE | LINUX_SAFE | LOADER_DATA | TOOLCHAIN

SYMBOL = re.compile(r'^\s*(?:[0-9a-fA-F]+\s+)?([A-Za-z])\s+(.+?)\s*$')


def symbols(library, *options):
    """(kind, demangled name) for each symbol nm lists."""
    result = subprocess.run(['nm', '-C', *options, library], capture_output=True, text=True,
                            check=False)
    if result.returncode != 0:
        raise OSError(result.stderr.strip() or f'nm failed on {library}')
    found = []
    for line in result.stdout.splitlines():
        match = SYMBOL.match(line)
        if match:
            name = re.sub(r'@+[A-Za-z0-9_.]+$', '', match.group(2))
            found.append((match.group(1), name))
    return found


def used_and_defined(library):
    """(symbols used, symbols defined) of one archive or shared object."""
    if library.endswith('.a'):
        defined = {name for kind, name in symbols(library, '--defined-only')}
        used = {name for kind, name in symbols(library, '--undefined-only')}
        return used, defined
    return {name for kind, name in symbols(library, '-D', '--undefined-only')}, set()


def undefined(libraries):
    """What the libraries use and none of them defines: within and across the archives, members
    call one another."""
    used, defined = set(), set()
    for library in libraries:
        u, d = used_and_defined(library)
        if not u and not d:
            # Nothing at all is more likely a file nm could not read.
            raise OSError('no symbols read')
        used |= u
        defined |= d
    return used - defined


def function_name(symbol):
    """The symbol without its parameter list (demangled C++ names carry one)."""
    depth = 0
    for i, c in enumerate(symbol):
        if c == '<':
            depth += 1
        elif c == '>':
            depth -= 1
        elif c == '(' and depth == 0 and i > 0:
            return symbol[:i]
    return symbol


def unsafe(names):
    return sorted(name for name in names
                  if function_name(name) not in ALLOWED and not name.startswith(SANITIZER_PREFIXES))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libraries = argv[1:]
    try:
        names = undefined(libraries)
    except OSError as error:
        print(f'{" ".join(libraries)}: {error}', file=sys.stderr)
        return 2
    if not names:
        print(f'{" ".join(libraries)}: no undefined symbols read', file=sys.stderr)
        return 2
    problems = unsafe(names)
    label = ', '.join(os.path.basename(library) for library in libraries)
    for name in problems:
        print(f'{label}: calls {name}, which is not async-signal-safe', file=sys.stderr)
    if problems:
        print(f'crash-time symbols: {len(problems)} problem(s)', file=sys.stderr)
        return 1
    print(f'{label}: {len(names)} symbol(s), all async-signal-safe')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
