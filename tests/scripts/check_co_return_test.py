#!/usr/bin/env python3
"""Which co_return statements the check rejects, and which it lets through."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))
import check_co_return  # noqa: E402

MOVES_OUT = [
    'open_',
    'mValue',
    'this->open',
    'cache_.back().second',
    'entry.second',
    'prompt->accepted',
    'found.value()->rect',
    'items[index]',
    'table_[key].name',
    '*slot',
    '*it',
    'queue.front()',
    'list.last()',
    'optional.value()',
    'rows.at(0)',
    'std::get<1>(entry_)',
    '(open_)',
    'ok ? cached_ : fallback',
    'ok ? fallback : rows.front()',
]

STAYS = [
    'result',
    'std::move(entry.second)',
    'std::move(*value)',
    'co_await database()',
    '(co_await send(path)).toByteArray()',
    'QByteArray(it->constData(), it->size())',
    'settings.valueFor(key)',
    'reply.value(QStringLiteral("bytes"))',
    'map.value(key)',
    'open_->isOpen()',
    'cache_.size() > limit',
    'count_ + 1',
    'a.size() * 2',
    '!done_',
    'changed == 1',
    'TxtSourceRange{start, end}',
    'std::pair<int, int>{first_, last_}',
    'ok ? std::nullopt : parse(rows.front())',
    '[](bool written) -> QCoro::Task<bool> { co_return written; }(false)',
    'static_cast<int>(low_)',
    'true',
]


class MovesOutTest(unittest.TestCase):
    def test_rejects_members_elements_and_dereferences(self):
        for expression in MOVES_OUT:
            with self.subTest(expression=expression):
                self.assertIsNotNone(check_co_return.moves_out(expression))

    def test_accepts_temporaries_named_locals_and_explicit_moves(self):
        for expression in STAYS:
            with self.subTest(expression=expression):
                self.assertIsNone(check_co_return.moves_out(expression))


class CheckFileTest(unittest.TestCase):
    def check(self, source):
        with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
            f.write(source)
        try:
            return check_co_return.check_file(f.name)
        finally:
            os.unlink(f.name)

    def test_reports_the_line_of_a_statement_across_lines(self):
        problems = self.check('QCoro::Task<int> f()\n{\n    // co_return cache_;\n'
                              '    const char* s = "co_return held_;";\n    co_return\n        cache_\n'
                              '            .back();\n}\n')
        self.assertEqual(len(problems), 1)
        self.assertIn(':5:', problems[0])

    def test_marker_lets_a_deliberate_move_through(self):
        self.assertEqual(self.check('QCoro::Task<T> take()\n{\n'
                                    '    co_return pending_;  // co_return moves: the slot is spent\n}\n'), [])

    def test_a_lambda_body_inside_the_expression_does_not_end_the_statement(self):
        problems = self.check('co_return run([&] { int a = 1; return a; })->result_;\n')
        self.assertEqual(len(problems), 1)


if __name__ == '__main__':
    unittest.main()
