#!/usr/bin/env python3
"""The layer check run over small trees: a clean one passes, each kind of back-edge, each include
that reaches around the order or cannot be read, and each crash-time include of ordinary code fails
and is named by file and line."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_layers.py')

CLEAN = {
    'platform/foundation/Value.h': '#pragma once\n',
    'core/Source/Model/Timer.h': '#include "platform/foundation/Value.h"\n',
    'kits/platform/Kit.h': '#include "platform/foundation/Value.h"\n',
    'kits/analytics/Events.cpp': '#include "kits/platform/Kit.h"\n',
    'kits/crash/Crash.cpp': '#include "kits/analytics/Events.h"\n#include <QWidget>\n',
    'kits/platform/tests/KitTests.cpp': '#include "kits/crash/Crash.h"\n'
                                        '#include "tools/kitservice/Fixture.h"\n',
    'app/Source/Main.cpp': '#include "core/Source/Model/Timer.h"\n#include "kits/crash/Crash.h"\n',
    'platform/testsupport/TestSupport.h': '#include "platform/foundation/Value.h"\n',
    'bench/bench_app.cpp': '#include "app/Source/Main.h"\n'
                           '#include "platform/testsupport/TestSupport.h"\n',
    'platform/store/Store.cpp': '#include "platform/foundation/Value.h"\n',
    'platform/store/tests/StoreTests.cpp':
        '#include "platform/store/Store.h"\n#include "platform/testsupport/TestSupport.h"\n'
        '#include "platform/desktop/tests/integration/PrivateSessionBus.h"\n',
    # Crash-time code includes crash-time folders only, its own and the other libraries'.
    'platform/machine/crashtime/Facts.cpp': '#include "platform/machine/crashtime/Facts.h"\n',
    'kits/platform/macho/crashtime/Walk.cpp': '#include "kits/platform/macho/crashtime/Ref.h"\n',
    'kits/crash/crashtime/Handler.cpp': '#include "kits/crash/crashtime/Handler.h"\n'
                                        '#include "platform/machine/crashtime/Facts.h"\n'
                                        '#include "kits/platform/macho/crashtime/Walk.h"\n'
                                        '#include <signal.h>\n',
    'kits/platform/net/Session.cpp': '#include "kits/platform/Kit.h"\n',
    'kits/platform/settings/Flow.cpp': '#include "kits/platform/net/Session.h"\n'
                                       '#include "kits/platform/macho/Image.h"\n',
    'kits/platform/tests/NetTests.cpp': '#include "kits/platform/settings/Flow.h"\n',
    'core/Source/Library/Util.h': '#include "platform/foundation/Value.h"\n',
    'core/Source/Timing/Engine.cpp': '#include "core/Source/Model/Timer.h"\n'
                                     '#include "core/Source/Library/Util.h"\n'
                                     '#include "platform/ui/WindowRef.h"\n',
    'core/Source/Timing/UI/Panel.cpp': '#include <QWidget>\n#include "platform/ui/Window.h"\n',
    'core/Source/Timing/tests/EngineTests.cpp': '#include "core/Source/Timing/Engine.h"\n'
                                                '#include "core/testsupport/Store.h"\n',
    'core/Source/Timing/tests/gui/PanelTests.cpp': '#include "core/Source/Timing/UI/Panel.h"\n'
                                                   '#include <QTest>\n',
    'core/Source/Assembly/Wiring.cpp': '#include "core/Source/Timing/UI/Panel.h"\n',
    'core/testsupport/Store.h': '#include "core/Source/Assembly/Wiring.h"\n',
}


# A tree small enough to compile, its includes pointing down.
COMPILED = {
    'platform/foundation/Value.h': '#pragma once\n',
    'platform/store/Store.h': '#pragma once\n#include "platform/foundation/Value.h"\n',
    'core/Source/Model/Timer.h': '#pragma once\n#include "platform/foundation/Value.h"\n',
    'core/Source/Timing/Engine.h': '#pragma once\n#include "core/Source/Model/Timer.h"\n',
    'core/Source/Timing/Engine.cpp': '#include "core/Source/Timing/Engine.h"\n',
}
# Back-edges the compiler reads but the text check does not: each file, and what it reaches.
HIDDEN = {
    'core/Source/Model/Percent.cpp': ('%:include "core/Source/Timing/Engine.h"\n',
                                      'core/Source/Timing/Engine.h'),
    'platform/foundation/Comment.cpp': ('#/**/include "platform/store/Store.h"\n',
                                        'platform/store/Store.h'),
}


def compile_and_check(files, objects_built=True, record_kept=True):
    """Compiles each .cpp of files with Ninja, recording what the compiler read as the project's
    build does, then runs the check with that build; its exit status and standard error."""
    sources = sorted(rel for rel in files if rel.endswith('.cpp'))
    with tempfile.TemporaryDirectory() as root:
        tree.write(root, files)
        build = os.path.join(root, 'build')
        os.makedirs(build)
        with open(os.path.join(build, 'build.ninja'), 'w') as f:
            f.write(f'rule CXX_COMPILER__probe\n  command = c++ -MD -MF $out.d -I{root} -c $in '
                    '-o $out\n  depfile = $out.d\n  deps = gcc\n')
            for rel in sources:
                f.write(f'build obj/{rel}.o: CXX_COMPILER__probe {root}/{rel}\n')
        if objects_built:
            subprocess.run(['ninja', '-C', build, '--quiet'], check=True, capture_output=True)
        if not record_kept:
            os.remove(os.path.join(build, '.ninja_deps'))
        result = subprocess.run([sys.executable, CHECKER, root, build], capture_output=True,
                                text=True)
        return result.returncode, result.stderr


def run(files, git=False):
    def commit(root):
        subprocess.run(['git', 'init', '-q', root], check=True)
        subprocess.run(['git', '-C', root, 'add', '.'], check=True)
    return tree.check(CHECKER, files, commit if git else None)


class LayerCheck(unittest.TestCase):
    def test_a_tree_whose_edges_point_down_passes(self):
        self.assertEqual(run(CLEAN), (0, ''))

    def test_every_back_edge_fails_and_is_named(self):
        back_edges = {
            'kits/analytics/Uses.cpp': '#include "core/Source/Model/Timer.h"\n',
            'kits/platform/Up.h': '\n#include "kits/analytics/Events.h"\n',
            'platform/foundation/Up.cpp': '#include "app/Source/Main.h"\n',
            'core/Source/Model/Kit.cpp': '#include "kits/platform/Kit.h"\n',
            'app/Source/Bench.cpp': '#include "bench/bench_app.h"\n',
            'kits/crash/Test.cpp': '#include "kits/platform/tests/KitFakes.h"\n',
            'kits/platform/tests/Core.cpp': '#include "core/Source/Model/Timer.h"\n',
            # Inside platform/, kits/platform/ and core/Source/.
            'platform/foundation/Store.cpp': '#include "platform/store/Store.h"\n',
            'platform/ui/Speech.cpp': '#include "platform/desktop/Speech.h"\n',
            'platform/store/tests/Ui.cpp': '#include "platform/ui/Window.h"\n',
            'kits/platform/Session.cpp': '#include "kits/platform/net/Session.h"\n',
            'kits/platform/macho/Net.cpp': '#include "kits/platform/net/Session.h"\n',
            'kits/platform/net/Flow.cpp': '#include "kits/platform/settings/Flow.h"\n',
            'core/Source/Model/Engine.cpp': '#include "core/Source/Timing/Engine.h"\n',
            'core/Source/Timing/tests/Actions.cpp': '#include "core/Source/Actions/Run.h"\n',
            'core/Source/Library/Store.cpp': '#include "core/testsupport/Store.h"\n',
            'core/Source/Model/Test.cpp': '#include "core/Source/Timing/tests/Fake.h"\n',
            # UI stays in core's UI folders.
            'core/Source/Timing/Qt.cpp': '#include <QWidget>\n',
            'core/Source/Timing/Window.cpp': '#include "platform/ui/Window.h"\n',
            'core/Source/Actions/Panel.cpp': '#include "core/Source/Timing/UI/Panel.h"\n',
            'core/testsupport/Qt.h': '#include <QWidget>\n',
        }
        status, errors = run({**CLEAN, **back_edges})
        self.assertEqual(status, 1)
        for rel, text in back_edges.items():
            line = 2 if text.startswith('\n') else 1
            self.assertIn(f'{rel}:{line}: includes', errors)
        self.assertIn(f'layering: {len(back_edges)} problem(s)', errors)

    def test_an_include_that_reaches_around_the_order_fails(self):
        # Each would compile: a quoted include is searched from the including file's folder too,
        # and a layer view's core/.. is the root.
        spellings = {
            'core/Source/Model/Up.cpp': '#include "core/../kits/platform/Kit.h"\n',
            'core/Source/Model/Up2.cpp': '#include "../../../kits/platform/Kit.h"\n',
            'core/Source/Library/Up.cpp': '#include "core/Source/Library/../Timing/Engine.h"\n',
            'kits/platform/Up.cpp': '#include "Kit.h"\n',
            'kits/platform/net/Up.cpp': '#include "./kits/platform/Kit.h"\n',
            'app/Source/Up.cpp': '#include "app//Source/Main.h"\n',
            'app/Source/Angle.cpp': '#include <core/Source/Model/Timer.h>\n',
            'platform/store/tests/Up.cpp': '#include "platform/store/tests/../../ui/Window.h"\n',
        }
        status, errors = run({**CLEAN, **spellings})
        self.assertEqual(status, 1)
        for rel in spellings:
            self.assertIn(f'{rel}:1: includes', errors)
        self.assertIn(f'layering: {len(spellings)} problem(s)', errors)

    def test_every_include_is_read_or_refused(self):
        # Every C or C++ suffix is read, continued lines are joined, and what cannot be read or
        # lies in no layer fails.
        includes = {
            'kits/platform/Joined.h': '#include \\\n  "kits/analytics/Events.h"\n',
            'kits/platform/Fragment.inc': '#include "kits/analytics/Events.h"\n',
            'kits/platform/Source.cxx': '# include "app/Source/Main.h"\n',
            'kits/platform/Header.hh': '#include_next "core/Source/Model/Timer.h"\n',
            'kits/platform/Plain.c': '\n#include "kits/crash/Crash.h"\n',
            'kits/platform/Macro.cpp': '#define KIT "kits/crash/Crash.h"\n#include KIT\n',
            'kits/platform/Cut.cpp': '#include "kits/crash/\\\n',
            'kits/platform/Trailing.cpp': '#include "kits/platform/Kit.h" junk\n',
            'app/Source/Nowhere.cpp': '#include "kits/tracing/Trace.h"\n',
        }
        status, errors = run({**CLEAN, **includes})
        self.assertEqual(status, 1)
        for rel, text in includes.items():
            line = text.count('\n', 0, text.index('#include')
                              if '#include' in text else text.index('# include')) + 1
            self.assertIn(f'{rel}:{line}: includes', errors)
        self.assertIn(f'layering: {len(includes)} problem(s)', errors)

    def test_every_tracked_file_is_read(self):
        # In a work tree the check reads what git tracks, wherever it lies.
        tracked = {**CLEAN, 'resources/Probe.c': '#include "platform/foundation/Value.h"\n'}
        status, errors = run(tracked, git=True)
        self.assertEqual(status, 1)
        self.assertIn('resources/Probe.c: in no layer', errors)
        self.assertIn('layering: 1 problem(s)', errors)

    def test_crash_time_code_includes_only_crash_time_folders(self):
        crash_time = {
            'kits/crash/crashtime/Log.cpp': '#include "platform/foundation/Value.h"\n',
            'kits/crash/crashtime/Walk.cpp': '#include "kits/platform/macho/Image.h"\n',
            'kits/platform/macho/crashtime/List.cpp': '#include "kits/platform/Kit.h"\n',
            'platform/machine/crashtime/Read.cpp': '#include "platform/foundation/Value.h"\n',
            # Its own library's set-up and ordinary code too.
            'kits/crash/crashtime/Signal.cpp': '#include "kits/crash/capture/SignalSetUp.h"\n',
            'kits/crash/crashtime/Unwind.h': '#include "kits/crash/unwind/UnwindSetUp.h"\n',
            'kits/platform/macho/crashtime/Image.cpp': '#include "kits/platform/macho/Binary.h"\n',
            'platform/machine/crashtime/Facts.h': '#include "platform/machine/Machine.h"\n',
        }
        unlisted = {'kits/analytics/crashtime/Flush.cpp': '#include "kits/platform/Kit.h"\n'}
        status, errors = run({**CLEAN, **crash_time, **unlisted})
        self.assertEqual(status, 1)
        for rel in crash_time:
            self.assertIn(f'{rel}:1: includes', errors)
        self.assertEqual(errors.count('outside the crash-time folders'), len(crash_time))
        self.assertIn('kits/analytics/crashtime/Flush.cpp: kits/analytics/crashtime is a crash-time '
                      'folder missing from the layer table', errors)
        self.assertIn(f'layering: {len(crash_time) + 1} problem(s)', errors)

    def test_a_folder_missing_from_the_table_fails(self):
        missing = {
            'platform/audio/Sound.cpp': '#include "platform/foundation/Value.h"\n',
            'core/Source/Extras/Thing.cpp': '#include "core/Source/Model/Timer.h"\n',
            'kits/platform/Uses.cpp': '#include "kits/platform/dns/Resolve.h"\n',
            'kits/tracing/Trace.cpp': '#include "platform/foundation/Value.h"\n',
        }
        status, errors = run({**CLEAN, **missing})
        self.assertEqual(status, 1)
        for rel in missing:
            self.assertIn(f'{rel}', errors)
        self.assertIn(f'layering: {len(missing)} problem(s)', errors)

    def test_what_the_compiler_read_through_an_unread_include_fails(self):
        files = {**COMPILED, **{rel: text for rel, (text, _) in HIDDEN.items()}}
        # The text alone reads no include in them.
        self.assertEqual(run(files), (0, ''))
        status, errors = compile_and_check(files)
        self.assertEqual(status, 1, errors)
        for rel, (_, reached) in HIDDEN.items():
            self.assertIn(f'{rel}: its compiler read {reached}, which no include', errors)
        self.assertIn('core/Source/Model is below core/Source/Timing', errors)
        self.assertIn(f'layering: {len(HIDDEN)} problem(s)', errors)

    def test_built_objects_are_held_to_a_record_of_what_they_read(self):
        cases = {
            'built and recorded': (True, True, (0, '')),
            'not built yet': (False, True, (0, '')),
            'record missing': (True, False, (1, 'obj/core/Source/Timing/Engine.cpp.o: built, but '
                                                'the build holds no record')),
        }
        for case, (built, recorded, (status, error)) in cases.items():
            with self.subTest(case):
                result = compile_and_check(COMPILED, built, recorded)
                self.assertEqual(result[0], status, result[1])
                self.assertIn(error, result[1])


if __name__ == '__main__':
    unittest.main()
