#!/usr/bin/env python3
"""Writes reader_core/src/chinese_conversion/reader_chinese_conversion_tables.cpp.

The pairs come from OpenCC's character dictionaries (Debian packages libopencc-data and
opencc, Apache-2.0), read one character at a time through `opencc -c s2t.json` and
`opencc -c t2s.json` over every basic-plane CJK character. Only pairs whose both sides are
one UTF-16 code unit are kept, so conversion never changes a text's length.

The two lists have fixed sizes: 1140 pairs of which 59 keep their character, and 1839
one-way pairs. Where the dictionaries offer more, the characters used most in OpenCC's
phrase lists (`opencc_dict` turns STPhrases and TSPhrases into text) are kept.

- Paired list: simplified -> traditional where the traditional form converts straight back,
  plus the 59 same-character pairs (characters that other forms simplify to).
- One-way list: further traditional or variant forms -> simplified, sorted by source from
  U+346F to U+9FD3; no source is a character of the paired list.
A few common characters whose dictionary's first choice is the ambiguous form itself get the
usual reading-text choice below (发 發, 后 後, 里 裡, 面 麵, ...), and 台 stays itself.
"""
import collections
import os
import subprocess
import sys
import tempfile

from utf16_literal import utf16

CHARS = [chr(c) for c in list(range(0x3400, 0x4DC0)) + list(range(0x4E00, 0xA000))]

# Readings that the reader wants where the dictionary keeps the simplified form unchanged.
OVERRIDES = [('发', '發'), ('干', '幹'), ('后', '後'), ('里', '裡'), ('面', '麵'),
             ('钟', '鐘'), ('系', '繫'), ('松', '鬆'), ('范', '範')]
NEVER_PAIRED = {'台'}
PAIRED_COUNT = 1140
SAME_COUNT = 59
ONE_WAY_COUNT = 1839
FIRST = [('爱', '愛'), ('碍', '礙'), ('暗', '暗'), ('袄', '襖'), ('坝', '壩')]
LAST = [('谛', '諦'), ('谬', '謬'), ('谭', '譚')]
SAME_NAMED = ['暗', '辨', '出', '法', '骨']
ONE_WAY_NAMED = [('髮', '发'), ('係', '系'), ('臺', '台'), ('檯', '台'), ('颱', '台'), ('雲', '云'),
                 ('隻', '只'), ('裏', '里'), ('複', '复'), ('曆', '历'), ('㑯', '㑔'), ('鿓', '鿒')]
ONE_WAY_RANGE = (0x346F, 0x9FD3)


def phrase_frequency(dictionary):
    """How often each character appears in the keys of one of OpenCC's phrase lists."""
    with tempfile.TemporaryDirectory() as folder:
        text = os.path.join(folder, 'phrases.txt')
        subprocess.run(['opencc_dict', '-i', '/usr/share/opencc/%s.ocd2' % dictionary, '-o', text,
                        '-f', 'ocd2', '-t', 'text'], check=True)
        counts = collections.Counter()
        with open(text, encoding='utf-8') as f:
            for line in f:
                counts.update(line.split('\t')[0])
    return counts


def convert(config):
    out = subprocess.run(['opencc', '-c', config], input='\n'.join(CHARS) + '\n',
                         capture_output=True, text=True, check=True).stdout.split('\n')
    return {c: o for c, o in zip(CHARS, out) if len(o) == 1 and ord(o) <= 0xFFFF}


def main(path):
    s2t = convert('s2t.json')
    t2s = convert('t2s.json')
    simplified_use = phrase_frequency('STPhrases')
    traditional_use = phrase_frequency('TSPhrases')
    paired = {}
    for s in CHARS:
        t = s2t.get(s, s)
        if t != s and t2s.get(t) == s and s not in NEVER_PAIRED:
            paired[s] = t
    for s, t in OVERRIDES:
        for key in [k for k, v in paired.items() if k in (s, t) or v in (s, t)]:
            del paired[key]
        paired[s] = t
    # The named one-way forms only ever simplify (雲 云: 云 itself stays).
    for source, _ in ONE_WAY_NAMED:
        for key in [k for k, v in paired.items() if source in (k, v)]:
            del paired[key]
    # Keep both texts free of repeats: a character is either a simplified or a traditional side.
    required = [p for p in FIRST + LAST if p[0] != p[1]] + OVERRIDES
    wanted = dict(required)
    by_use = sorted(paired, key=lambda c: (-simplified_use[c], ord(c)))
    seen = set()
    chosen = []
    for s in list(wanted) + by_use:
        t = wanted.get(s, paired.get(s))
        if t is None or s in seen or t in seen:
            continue
        seen.update((s, t))
        chosen.append((s, t))
        if len(chosen) == PAIRED_COUNT - SAME_COUNT:
            break
    # Characters that keep their form but that other forms simplify to.
    targets = {d for c, d in t2s.items() if c != d}
    same = []
    for c in SAME_NAMED + sorted(targets, key=lambda c: (-simplified_use[c], ord(c))):
        if len(same) == SAME_COUNT:
            break
        if c in seen or c in NEVER_PAIRED or s2t.get(c, c) != c or (c in t2s and t2s[c] != c):
            continue
        seen.add(c)
        same.append((c, c))
    ends = set(FIRST + LAST)
    middle = sorted((p for p in chosen + same if p not in ends), key=lambda p: ord(p[0]))
    ordered = FIRST + middle + LAST
    assert len(ordered) == PAIRED_COUNT, len(ordered)

    low, high = ONE_WAY_RANGE
    candidates = {c: d for c, d in t2s.items() if c != d and c not in seen and low <= ord(c) <= high}
    named = dict(ONE_WAY_NAMED)
    keep = list(named) + sorted((c for c in candidates if c not in named),
                                key=lambda c: (-traditional_use[c], ord(c)))
    one_way = sorted((c, named.get(c, candidates.get(c))) for c in keep[:ONE_WAY_COUNT])
    assert len(one_way) == ONE_WAY_COUNT, len(one_way)
    assert all(d is not None for _, d in one_way)

    simplified = ''.join(s for s, _ in ordered)
    traditional = ''.join(t for _, t in ordered)
    alternating = ''.join(c + d for c, d in one_way)
    lines = ['// Generated by scripts/generate_chinese_conversion_tables.py from OpenCC\'s character',
             '// dictionaries (Copyright 2010-2022 BYVoid, Apache License 2.0); do not edit by hand.',
             '#include "reader_core/src/chinese_conversion/reader_chinese_conversion_tables.h"', '',
             '// %d pairs, simplified then traditional.' % len(ordered),
             'const char16_t* const kPairedSimplified = ' + utf16(simplified) + ';',
             'const char16_t* const kPairedTraditional = ' + utf16(traditional) + ';',
             'const int kPairedCount = %d;' % len(ordered), '',
             '// %d pairs, source then target, sorted by source.' % len(one_way),
             'const char16_t* const kOneWaySimplified = ' + utf16(alternating) + ';',
             'const int kOneWayCount = %d;' % len(one_way), '']
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else
         'reader_core/src/chinese_conversion/reader_chinese_conversion_tables.cpp')
