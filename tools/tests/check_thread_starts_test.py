#!/usr/bin/env python3
"""The thread-start check over a small build tree holding a probe object that starts threads in
each refused way: as a shipped source's object it fails, named with each way; as Thread.cpp's or
a test's object it passes.

Usage: check_thread_starts_test.py PROBE_OBJECT"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_thread_starts.py')
PROBE = None
# Every way the probe starts a thread.
WAYS = ('std::thread::_M_start_thread', 'pthread_create', 'std::async', 'QThread', 'QThreadPool',
        'QtConcurrent', 'g_thread_new', 'timer_create')


def run(placed):
    """Runs the check with the probe compiled, as far as the check can tell, from each source."""
    with tempfile.TemporaryDirectory() as root:
        source_root, build = os.path.join(root, 'src'), os.path.join(root, 'build')
        for source in ['platform/foundation/Thread.cpp', *placed]:
            path = os.path.join(source_root, source)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, 'w').close()
            folder, name = source.split('/', 2)[:2], source.split('/', 2)[2]
            obj = os.path.join(build, *folder, 'CMakeFiles', 'part.dir', name + '.o')
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            shutil.copy(PROBE, obj)
        result = subprocess.run([sys.executable, CHECKER, source_root, build],
                                capture_output=True, text=True)
        return result.returncode, result.stderr


class ThreadStartCheck(unittest.TestCase):
    def test_a_shipped_object_that_starts_a_thread_fails_named(self):
        status, errors = run(['platform/desktop/Monitor.cpp', 'kits/crash/beta/Check.cpp'])
        self.assertEqual(status, 1, errors)
        for source in ('platform/desktop/Monitor.cpp', 'kits/crash/beta/Check.cpp'):
            for way in WAYS:
                self.assertRegex(errors, f'{source} \\(.*\\): refers to {way}: starts a thread')
        self.assertNotIn('Thread.cpp (', errors)
        self.assertIn(f'thread starts: {2 * len(WAYS)} problem(s)', errors)

    def test_the_helper_and_tests_may_start_threads(self):
        status, errors = run(['platform/desktop/tests/MonitorTests.cpp',
                              'kits/crash/capture/tests/CrashChild.cpp'])
        self.assertEqual((status, errors), (0, ''))

    def test_a_tree_without_the_helper_object_fails(self):
        with tempfile.TemporaryDirectory() as root:
            result = subprocess.run([sys.executable, CHECKER, root, root], capture_output=True,
                                    text=True)
        self.assertEqual(result.returncode, 2)


if __name__ == '__main__':
    PROBE = sys.argv.pop(1)
    unittest.main()
