#!/usr/bin/env python3
"""The static-object check over a small tree: each static made with new in shipped code fails,
named by file and line; objects held in tw::NoDestructor, and tests, pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_static_objects.py')


def run(files):
    return tree.check(CHECKER, files)


class StaticObjectCheck(unittest.TestCase):
    def test_a_static_made_with_new_fails_named_and_held_ones_pass(self):
        status, errors = run({
            'platform/foundation/Clock.cpp': 'X& x() {\n  static X* x = new X;\n  return *x;\n}\n',
            'kits/analytics/Names.cpp': 'const V& v() {\n  // static destruction\n'
                                        '  static const auto& v =\n      *new const V{"a"};\n}\n',
            'core/Source/Model/Map.h': 'inline M& m() { static auto* m = new M(); return *m; }\n',
            'app/Source/Held.cpp': 'static tw::NoDestructor<V> held{"a"};\nauto* p = new V;\n',
            'app/Source/tests/HeldTests.cpp': 'static V* v = new V;\n',
        })
        self.assertEqual(status, 1, errors)
        for where in ('platform/foundation/Clock.cpp:2:', 'kits/analytics/Names.cpp:3:',
                      'core/Source/Model/Map.h:1:'):
            self.assertIn(f'{where} a static object made with new', errors)
        self.assertIn('static objects: 3 problem(s)', errors)


if __name__ == '__main__':
    unittest.main()
