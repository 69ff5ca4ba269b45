#!/usr/bin/env python3
"""Fails when a README or design note names a file or a type the tree no longer has.

A note is read for its backticked spans. A span that is a path (it has a slash, or ends in
a file extension) must exist beside the note or from the root, or appear in some source
file (a file the app writes at run time is named in the code that writes it). A span
that is a code name in camel case (`StreamBookController`, `Foo::bar`, `openBook()`)
must appear in some file that is not a note. Spans with placeholders (`<time>`, `*`,
`N`, `$VAR`, `{id}`) and plain words are not checked.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
NOTE_FOLDERS_SKIPPED = ('tests/fixtures/', 'assets/', 'fuzz/corpus')
SPAN = re.compile(r'`([^`\n]+)`')
EXTENSION = re.compile(r'\.(cpp|h|hpp|py|sh|md|txt|ini|db|json|tsv|def|cmake|desktop|supp|qrc|svg|png)$')
CAMEL = re.compile(r'^(?:[A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*(?:\(\))?$')
PLACEHOLDER = re.compile(r'[<>*{}$~|\s\[\]]|\.\.\.|…')


def tracked_files():
    try:
        out = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z'], check=True,
                             capture_output=True).stdout.decode('utf-8', 'replace')
        return [f for f in out.split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith('.') and d != 'build']
            for name in files:
                found.append(os.path.relpath(os.path.join(folder, name), ROOT))
        return found


def is_note(path):
    return path.endswith('.md') and not path.startswith(NOTE_FOLDERS_SKIPPED)


def is_camel(word):
    bare = word.removesuffix('()')
    parts = bare.split('::')
    # One capital after a lower-case letter (or a type name of two capitals and more) makes
    # it a code name rather than a word of prose.
    return any(re.search(r'[a-z][A-Z]', p) or re.match(r'^[A-Z][a-z0-9]+[A-Z]', p) for p in parts)


def names_to_check(text):
    """(kind, span) of each checked span of a note's text."""
    for span in SPAN.findall(text):
        span = span.strip()
        if PLACEHOLDER.search(span) or span.startswith(('-', '/', 'http', '.', '#')):
            continue
        # `name.h/.cpp` names a header and its source.
        pair = re.match(r'^(.*)\.h/\.cpp$', span)
        if pair:
            yield 'path', pair.group(1) + '.h'
            yield 'path', pair.group(1) + '.cpp'
        elif '/' in span or EXTENSION.search(span):
            if re.match(r'^[\w.+-]+(/[\w.+-]+)*/?$', span):
                yield 'path', span
        elif CAMEL.match(span) and is_camel(span):
            yield 'name', span


def missing_names(note_path, text, files, corpus, words):
    """The spans of one note that the tree cannot account for."""
    folder = os.path.dirname(note_path)
    known = set(files)
    folders = {os.path.dirname(f) for f in files}
    folders |= {p for f in folders for p in _parents(f)}
    missing = []
    for kind, span in names_to_check(text):
        if kind == 'path':
            plain = span.rstrip('/')
            candidates = {plain, os.path.normpath(os.path.join(folder, plain))}
            if candidates & (known | folders):
                continue
            if any(f.endswith('/' + plain) for f in known) or plain in corpus:
                continue
            # A file the app or a build makes at run time (`support/library_id`, `build/…`)
            # is named by its last part in the code that makes it.
            top = plain.split('/')[0]
            if top not in folders and os.path.basename(plain) in corpus:
                continue
        else:
            if all(p in words for p in span.removesuffix('()').split('::')):
                continue
        missing.append(span)
    return missing


def _parents(folder):
    while folder:
        yield folder
        folder = os.path.dirname(folder)


def main():
    files = tracked_files()
    corpus_parts = []
    for f in files:
        if is_note(f) or f.startswith('tests/fixtures/'):
            continue
        try:
            with open(os.path.join(ROOT, f), 'rb') as handle:
                data = handle.read(2_000_000)
        except OSError:
            continue
        if b'\0' in data[:4096]:
            continue
        corpus_parts.append(data.decode('utf-8', 'replace'))
    corpus = '\n'.join(corpus_parts)
    words = set(re.findall(r'[A-Za-z_][A-Za-z0-9_]*', corpus))
    failures = 0
    for note in sorted(f for f in files if is_note(f)):
        with open(os.path.join(ROOT, note), encoding='utf-8', errors='replace') as handle:
            for span in missing_names(note, handle.read(), files, corpus, words):
                print(f'{note}: `{span}` is named but the tree has no such file or name')
                failures += 1
    if failures:
        print(f'{failures} stale names in the notes')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
