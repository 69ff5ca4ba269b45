#!/usr/bin/env python3
"""Which includes the layer check rejects, and how it reads the allow-list."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))
import check_layers  # noqa: E402

UPWARD = [
    ('app/service/file_password_service.cpp', 'app/user_widget/desktop_dialog.h'),
    ('app/service/x.cpp', 'app/user_page/pdf_read_page.h'),
    ('app/service/nested/x.cpp', 'app/page_controller/y.h'),
    ('app/ui/library/x.cpp', 'app/user_page/search_page.h'),  # a widget reaches a page through a builder
    ('app/page_controller/comic_reader/x.cpp', 'app/user_widget/read_widget/y.h'),
    ('app/page_controller/x.h', 'app/ui/library/y.h'),
    ('app/model/x.h', 'app/database_controller/y.h'),
    ('app/database_controller/x.cpp', 'app/service/y.h'),
    ('app/ui/x.cpp', 'app/user_page/y.h'),
    ('app/user_page/x.cpp', 'app/my_app.h'),
    ('app/errors/x.cpp', 'app/model/y.h'),
    ('reader_core/src/x.cpp', 'app/model/y.h'),
    ('platform/x.cpp', 'reader_core/src/y.h'),
]

ALLOWED = [
    ('app/user_page/x.cpp', 'app/user_widget/y.h'),
    ('app/ui/x.cpp', 'app/user_widget/y.h'),  # the two widget folders are one layer
    ('app/user_widget/x.cpp', 'app/ui/library/y.h'),
    ('app/service/x.cpp', 'app/service/nested/y.h'),
    ('app/page_controller/comic_reader/x.cpp', 'app/service/pdf/y.h'),
    ('app/page_controller/x.cpp', 'app/model/y.h'),
    ('app/model/x.cpp', 'app/generated/l10n.h'),
    ('app/my_app.cpp', 'app/user_page/main_page.h'),
    ('app/x.cpp', 'app/y.h'),
    ('app/service/x.cpp', 'reader_core/src/y.h'),
    ('app/service/x.cpp', 'platform/y.h'),
    ('tests/app/service/x_test.cpp', 'app/user_page/y.h'),
]


class RuleTest(unittest.TestCase):
    def test_rejects_includes_that_run_up(self):
        for source, target in UPWARD:
            with self.subTest(source=source, target=target):
                self.assertIsNotNone(check_layers.rule_broken(source, target))

    def test_accepts_includes_of_the_same_layer_or_below(self):
        for source, target in ALLOWED:
            with self.subTest(source=source, target=target):
                self.assertIsNone(check_layers.rule_broken(source, target))


class TreeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.allow = os.path.join(self.root.name, 'allow.txt')
        open(self.allow, 'w').close()

    def tearDown(self):
        self.root.cleanup()

    def write(self, relative, text):
        path = os.path.join(self.root.name, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)

    def check(self):
        return check_layers.check(self.root.name, self.allow)

    def test_reports_file_line_and_rule(self):
        self.write('app/service/ask.cpp', '#include "app/service/ask.h"\n'
                   '// #include "app/user_page/commented.h"\n'
                   '/*\n#include "app/user_page/in_block.h"\n*/\n'
                   '  #  include "app/user_widget/desktop_dialog.h"\n')
        self.assertEqual(self.check(), ['app/service/ask.cpp:6: includes app/user_widget/desktop_dialog.h: '
                                        'service/ may not include ui/ and user_widget/'])

    def test_a_folder_outside_the_order_is_reported_once(self):
        self.write('app/stream_library/a.cpp', '#include "app/user_page/b.h"\n')
        self.write('app/stream_library/b.cpp', '')
        self.write('app/service/pdf/c.cpp', '#include "app/page_controller/d.h"\n')
        self.assertEqual(self.check(), [
            'app/service/pdf/c.cpp:1: includes app/page_controller/d.h: service/ may not include page_controller/',
            'app/stream_library/a.cpp: app/stream_library/ is in no layer: give it a place in the order'])

    def test_allow_list_needs_a_reason_and_goes_stale(self):
        self.write('app/model/a.h', '#include "app/service/b.h"\n')
        with open(self.allow, 'w') as f:
            f.write('# comment\napp/model/a.h -> app/service/b.h  # moves later\n'
                    'app/model/gone.h -> app/service/b.h  # was removed\n'
                    'app/model/a.h -> app/ui/c.h\n')
        problems = self.check()
        self.assertEqual(len(problems), 2, problems)
        self.assertIn('allow.txt:4: expected', problems[0])
        self.assertIn('stale entry "app/model/gone.h -> app/service/b.h"', problems[1])


if __name__ == '__main__':
    unittest.main()
