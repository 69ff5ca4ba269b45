#!/usr/bin/env python3
"""Which names in a note the stale-name check flags."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))
import check_doc_names  # noqa: E402

FILES = ['app/service/cloud/webdav_service.h', 'app/service/cloud/webdav_service.cpp',
         'app/service/cloud/README.md', 'scripts/run-tests.sh']
CORPUS = ('class WebdavService { void getFileInfo(); };\n'
          'const auto name = QStringLiteral("bookData_last_sync.db");\n'
          'QString path = supportDir() + "/library_id";\n')
WORDS = set(check_doc_names.re.findall(r'[A-Za-z_][A-Za-z0-9_]*', CORPUS))

CASES = [
    # (a span as a note writes it, flagged)
    ('`WebdavService`', False),
    ('`WebdavService::getFileInfo`', False),
    ('`getFileInfo()`', False),
    ('`WebdavClient`', True),                      # a type that went
    ('`WebdavService::listFolder`', True),         # a method that went
    ('`webdav_service.h`', False),                 # beside the note
    ('`app/service/cloud/webdav_service.cpp`', False),
    ('`webdav_service.h/.cpp`', False),
    ('`ftp_service.h/.cpp`', True),
    ('`app/service/cloud/ftp_service.cpp`', True),
    ('`scripts/run-tests.sh`', False),
    ('`bookData_last_sync.db`', False),            # written at run time, named in the code
    ('`support/library_id`', False),
    ('`sync_kept/library-<time>.db`', False),      # a placeholder is not checked
    ('`make test`', False),                        # a command
    ('`--timeout`', False),
    ('`true`', False),                             # a plain word
]


class NoteNamesTest(unittest.TestCase):
    def test_flags_only_names_the_tree_lacks(self):
        for span, flagged in CASES:
            with self.subTest(span=span):
                missing = check_doc_names.missing_names(
                    'app/service/cloud/README.md', f'Read {span} first.', FILES, CORPUS, WORDS)
                self.assertEqual(bool(missing), flagged, missing)


if __name__ == '__main__':
    unittest.main()
