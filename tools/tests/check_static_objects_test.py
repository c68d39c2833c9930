#!/usr/bin/env python3
"""The static-object check over a small tree: each static made with new in shipped code fails,
named by file and line, whatever form its initialiser takes; objects held in tw::NoDestructor, new
outside a static's initialiser, and tests, pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_static_objects.py')


def run(files):
    return tree.check(CHECKER, files)


# Statics made with new in each form an initialiser may take: each is named.
MADE_WITH_NEW = {
    'braces': 'static Foo* const p{new Foo};\n',
    'parentheses': 'static Foo* const p(new Foo);\n',
    'parenthesised new': 'static auto* p = (new Foo);\n',
    'cast': 'static Foo& f = *static_cast<Foo*>(new Foo);\n',
    'call across lines': 'static Foo* p =\n    // made once\n    adopt(\n        new Foo);\n',
    'lambda called at once': 'static Foo* p = [] {\n  auto* f = new Foo;\n  return f;\n}();\n',
}
# Statics that make nothing with new, though new is near: none is named.
NOT_MADE_WITH_NEW = {
    'function body': 'static Foo* make() { return new Foo; }\n',
    'function declaration': 'static Foo* make(int n) noexcept;\nauto* q = make(new int);\n',
    'owned by its pointer': 'static tw::NoDestructor<std::shared_ptr<Q>> q(\n'
                            '    std::shared_ptr<Q>(new Q("main")));\n',
    'comment and string': 'static const char* k = "new"; // static x = new X\n',
    'cast outside a static': 'auto* p = static_cast<Foo*>(new Foo);\n',
}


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

    def test_new_anywhere_in_a_static_initialiser_is_named(self):
        for form, text in MADE_WITH_NEW.items():
            with self.subTest(form):
                status, errors = run({'app/Source/Probe.cpp': 'int a;\n' + text})
                self.assertEqual(status, 1, errors)
                self.assertIn('app/Source/Probe.cpp:2: a static object made with new', errors)

    def test_new_outside_a_static_initialiser_passes(self):
        for form, text in NOT_MADE_WITH_NEW.items():
            with self.subTest(form):
                self.assertEqual(run({'app/Source/Probe.cpp': text}), (0, ''))


if __name__ == '__main__':
    unittest.main()
