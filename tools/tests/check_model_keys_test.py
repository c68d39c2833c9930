#!/usr/bin/env python3
"""The model-key check over a small tree: a fetch predicate made with the platform's Predicate,
and a key's name spelt in an observation, fail named by file and line; BTModelPredicate, keys
and tests pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_model_keys.py')


def run(files):
    return tree.check(CHECKER, files)


class ModelKeyCheck(unittest.TestCase):
    def test_platform_predicates_and_spelt_keys_fail_named(self):
        status, errors = run({
            'core/Source/Model/BTModelKeys.h':
                'struct BTModelKey {\n  static constexpr BTModelKeyName kTitle{"title"};\n};\n',
            'app/Source/Fetch.cpp': 'auto p = tw::store::Predicate::format("%K == 1", key);\n'
                                    'auto q = Predicate::parse("title == nil");\n',
            'app/Source/View.cpp': 'auto o = model->observeScoped("title", 0, f);\n'
                                   'auto k = object->observeScoped(BTModelKey::kTitle, 0, f);\n'
                                   'auto b = BTModelPredicate("%K == nil", BTModelKey::kTitle);\n',
            'app/Source/tests/FetchTests.cpp': 'auto p = Predicate::parse("title == nil");\n',
        })
        self.assertEqual(status, 1, errors)
        for where in ('app/Source/Fetch.cpp:1: makes a fetch predicate',
                      'app/Source/Fetch.cpp:2: makes a fetch predicate',
                      'app/Source/View.cpp:1: spells the model key "title" in observeScoped'):
            self.assertIn(where, errors)
        self.assertIn('model keys: 3 problem(s)', errors)


if __name__ == '__main__':
    unittest.main()
