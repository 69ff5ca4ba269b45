#!/usr/bin/env python3
"""Fails on a `co_return` that would move out of an object that outlives the coroutine.

QCoro's Task promise takes the returned expression by forwarding reference and moves
from it, so `co_return member_;` or `co_return cache_.back().second;` leaves the member
empty. A coroutine returns a copy or a named local instead. A deliberate move carries the
marker comment `// co_return moves` on the statement's first line (or says `std::move`).

Usage: check_co_return.py [ROOT...]   (default: the source folders beside scripts/)
"""

import os
import re
import sys

MARKER = 'co_return moves'
SOURCE_SUFFIXES = ('.cpp', '.h', '.hpp', '.cc')
# Accessors that hand out a reference into their container or wrapper.
REFERENCE_ACCESSORS = {'back', 'front', 'first', 'last', 'constFirst', 'constLast', 'at', 'value'}
REFERENCE_ACCESSORS_WITH_ARGUMENTS = {'at'}
OPENERS = {'(': ')', '[': ']', '{': '}'}
CLOSERS = {')', ']', '}'}


def strip_comments_and_strings(text):
    """Blanks comments and literals, keeping offsets and line breaks; returns the text and
    the set of line numbers that carry the marker."""
    out = []
    marked = set()
    i = 0
    line = 1
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            if MARKER in text[i:end]:
                marked.add(line)
            out.append(' ' * (end - i))
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            chunk = text[i:end]
            out.append(re.sub(r'[^\n]', ' ', chunk))
            line += chunk.count('\n')
            i = end
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            close = ')' + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            chunk = text[i:end]
            out.append('""' + re.sub(r'[^\n]', ' ', chunk[2:]))
            line += chunk.count('\n')
            i = end
        elif c in '"\'':
            if c == "'" and i > 0 and (text[i - 1].isalnum()):
                # A digit separator such as 1'000.
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            if c == '\n':
                line += 1
            out.append(c)
            i += 1
    return ''.join(out), marked


def skeleton(expression):
    """The expression with the insides of its brackets folded to `#`: `f(a_.b)[i]` -> `f(#)[#]`."""
    out = []
    depth = 0
    for c in expression:
        if c in OPENERS:
            if depth == 0:
                out.append(c)
            depth += 1
        elif c in CLOSERS:
            depth -= 1
            if depth == 0:
                out.append(c)
        elif depth == 0:
            out.append(c)
        elif not c.isspace() and out[-1] != '#':
            out.append('#')
    return re.sub(r'\s+', ' ', ''.join(out)).strip()


def top_level(text):
    """Offsets of text that stand outside every bracket."""
    depth = 0
    for i, c in enumerate(text):
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
        elif depth == 0:
            yield i


def unwrap(text):
    """The text without brackets that enclose all of it: `((a_))` -> `a_`."""
    text = text.strip()
    while text.startswith('('):
        depth = 0
        for i, c in enumerate(text):
            depth += c in OPENERS
            depth -= c in CLOSERS
            if depth == 0:
                break
        if i != len(text) - 1:
            break
        text = text[1:-1].strip()
    return text


def ternary_branches(text):
    """The result branches of a conditional expression (the condition names no result)."""
    text = unwrap(text)
    outside = list(top_level(text))
    question = next((i for i in outside if text[i] == '?'), None)
    if question is None:
        return [text]
    # The first lone ':' (not part of '::') at this level ends the middle branch.
    for i in outside:
        if i > question and text[i] == ':' and text[i - 1] != ':' and text[i + 1:i + 2] != ':':
            return ternary_branches(text[question + 1:i]) + ternary_branches(text[i + 1:])
    return [text[question + 1:]]


BINARY_OPERATOR = re.compile(r'==|!=|<=|>=|&&|\|\||(?<![-<>])[<>](?![<>=])|[+\-/%|^]|(?<=\S) \* ')


def moves_out(expression):
    """Why returning this expression moves from something that outlives the coroutine, or
    None when it yields a temporary or a named local."""
    text = expression.strip()
    if not text or text.startswith('co_await') or text.startswith('(co_await') or text.startswith('std::move('):
        return None
    for branch in ternary_branches(text):
        branch = skeleton(branch)
        if not branch or branch.startswith('['):
            continue  # a lambda
        if re.match(r'^(std::)?get\s*<', branch):
            return 'returns a reference from std::get'
        if branch.startswith('!') or branch.startswith('-') or BINARY_OPERATOR.search(branch.replace('->', '.').replace('::', '.')):
            continue  # arithmetic, logic or comparison: a temporary
        if branch.startswith('*'):
            return 'dereferences a pointer or iterator'
        if re.search(r'\bthis\b', branch):
            return 'names a member through this'
        if re.search(r'\[#?\]', branch):
            return 'names a container element'
        if re.match(r'^[A-Za-z_]\w*_$', branch) or re.match(r'^m[A-Z]\w*$', branch):
            return 'names a member'
        last = re.search(r'(?:\.|->)\s*(\w+)\s*(\((#?)\))?$', branch)
        if last:
            name, called, arguments = last.group(1), last.group(2), last.group(3)
            if not called:
                return 'names a data member'
            if name in REFERENCE_ACCESSORS and (not arguments or name in REFERENCE_ACCESSORS_WITH_ARGUMENTS):
                return 'returns a reference from .%s()' % name
    return None


def co_return_statements(clean):
    """(line, expression) of every `co_return expr;` in the blanked source."""
    for m in re.finditer(r'\bco_return\b', clean):
        i = m.end()
        depth = 0
        while i < len(clean):
            c = clean[i]
            if c in OPENERS:
                depth += 1
            elif c in CLOSERS:
                depth -= 1
            elif c == ';' and depth == 0:
                break
            i += 1
        yield clean.count('\n', 0, m.start()) + 1, clean[m.end():i]


def check_file(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        clean, marked = strip_comments_and_strings(f.read())
    problems = []
    for line, expression in co_return_statements(clean):
        if line in marked:
            continue
        reason = moves_out(expression)
        if reason:
            problems.append('%s:%d: co_return %s %s; return a copy or a named local' %
                            (path, line, ' '.join(expression.split()), reason))
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    roots = argv[1:] or [os.path.join(here, '..', d) for d in ('app', 'reader_core', 'platform', 'tests', 'bench', 'fuzz')]
    problems = []
    for root in roots:
        paths = [root] if os.path.isfile(root) else (
            os.path.join(d, f) for d, _, files in os.walk(root) for f in sorted(files))
        for path in sorted(paths):
            if path.endswith(SOURCE_SUFFIXES):
                problems += check_file(os.path.normpath(path))
    for problem in problems:
        print(problem)
    if problems:
        print('%d co_return statement(s) move out of a lasting object' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
