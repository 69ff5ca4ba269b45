#!/usr/bin/env python3
"""Fails on an `#include` that runs up the layers.

The three big layers are `app -> reader_core -> platform`, nothing back up. Inside `app/`
the folders are layers too, from the bottom up:

    errors/, generated/       typed errors and localized texts, used by every layer
    model/                    value types and plain state
    database_controller/      storage
    service/                  work and questions, never a widget (the screen is reached
                              through service/user_notice.h); MainController, which
                              services read
    page_controller/          a page's state and the flows that open pages, never a
                              widget
    ui/, user_widget/         widgets (one layer)
    user_page/                pages
    the root files            start-up (main.cpp, the application object, the start-up
                              host, preparation and error zone), the input filters of
                              every window, the screen side of the notice port, the
                              application page (MyApp), the PDF engine's program

A folder's sub-folders (service/pdf/, page_controller/comic_reader/) are its layer. A
file may include its own layer and the ones below it; a source file in a folder of app/
outside the order is itself an error, so a new folder cannot slip past the check. Tests,
benchmarks and fuzz targets are not layered. An entry of the allow-list
(scripts/layer_allow_list.txt) is `including/file.h -> included/file.h  # reason`.

Usage: check_layers.py [ROOT]   (default: the repository beside scripts/)
"""

import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.h', '.hpp', '.cc')
APP_LAYERS = [
    ('errors', 'generated'),
    ('model',),
    ('database_controller',),
    ('service',),
    ('page_controller',),
    ('ui', 'user_widget'),
    ('user_page',),
]
APP_ROOT_LAYER = len(APP_LAYERS)
TOP_LAYERS = ['platform', 'reader_core', 'app']
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:app|reader_core|platform)/[^"]+)"')
ALLOW_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layer_allow_list.txt')


def layer_name(index):
    if index == APP_ROOT_LAYER:
        return 'the app root'
    return ' and '.join(name + '/' for name in APP_LAYERS[index])


def app_layer(path):
    """The layer of a path under app/ (`app/service/x.h`), or None for a folder outside
    the order."""
    parts = path.split('/')
    if len(parts) == 2:
        return APP_ROOT_LAYER
    for index, names in enumerate(APP_LAYERS):
        if parts[1] in names:
            return index
    return None


def rule_broken(source, target):
    """Why `source` (a repository path) may not include `target`, or None."""
    source_top, target_top = source.split('/')[0], target.split('/')[0]
    if source_top not in TOP_LAYERS or target_top not in TOP_LAYERS:
        return None
    if TOP_LAYERS.index(target_top) > TOP_LAYERS.index(source_top):
        return '%s/ may not include %s/' % (source_top, target_top)
    if source_top != 'app' or target_top != 'app':
        return None
    low, high = app_layer(source), app_layer(target)
    if low is None or high is None or high <= low:
        return None
    return '%s may not include %s' % (layer_name(low), layer_name(high))


def read_allow_list(path=ALLOW_LIST):
    """{(source, target): reason}; a line without a reason is itself an error."""
    allowed, errors = {}, []
    if not os.path.exists(path):
        return allowed, errors
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith('#'):
                continue
            entry, _, reason = text.partition('#')
            pair = [p.strip() for p in entry.split('->')]
            if len(pair) != 2 or not all(pair) or not reason.strip():
                errors.append('%s:%d: expected "file -> included  # reason"' % (path, number))
                continue
            allowed[tuple(pair)] = reason.strip()
    return allowed, errors


def check_file(root, relative, allowed, used):
    problems = []
    with open(os.path.join(root, relative), encoding='utf-8', errors='replace') as f:
        in_comment = False
        for number, line in enumerate(f, 1):
            if in_comment:
                if '*/' in line:
                    in_comment = False
                continue
            if line.lstrip().startswith('/*') and '*/' not in line:
                in_comment = True
                continue
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            why = rule_broken(relative, target)
            if why is None:
                continue
            if (relative, target) in allowed:
                used.add((relative, target))
                continue
            problems.append('%s:%d: includes %s: %s' % (relative, number, target, why))
    return problems


def source_files(root):
    for top in TOP_LAYERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')


def check(root, allow_list=ALLOW_LIST):
    allowed, problems = read_allow_list(allow_list)
    used = set()
    unlayered = set()
    for relative in source_files(root):
        if relative.startswith('app/') and app_layer(relative) is None:
            folder = relative.split('/')[1]
            if folder not in unlayered:
                unlayered.add(folder)
                problems.append('%s: app/%s/ is in no layer: give it a place in the order' % (relative, folder))
            continue
        problems += check_file(root, relative, allowed, used)
    for pair in sorted(set(allowed) - used):
        problems.append('%s: stale entry "%s -> %s": the include is gone or allowed anyway'
                        % (allow_list, pair[0], pair[1]))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print('%d include(s) run up the layers (see docs/ARCHITECTURE.md, "Layers")' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
