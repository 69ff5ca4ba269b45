#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// What the typography reads off names, classes and text to decide what it leaves alone.
// Plain scans, linear in the input: a regular expression would be compiled on the first
// section a process lays out, and that first section is one a reader waits for.

// An id or class list naming a title, heading, caption, contents, author, signature or
// verse as a word of its own (words end at ASCII white space, '_' and '-'; case is ignored).
bool hasSpecialName(QStringView names);

// An id that the conversion tool gave a contents entry: "calibre_toc_" and digits.
bool isCalibreTocId(QStringView id);

// A class list holding a code language class ("language-..." or "lang-...").
bool hasCodeLanguageClass(QStringView classes);

// h1 to h6.
bool isHeadingName(QStringView name);

// Text split at its blank lines: a line break, spaces, tabs or ideographic spaces, a line break.
QStringList splitAtBlankLines(const QString& text);

// Whether a code unit may belong to the white space that opens a paragraph's text, taken
// as its typed indent: spaces, tabs, carriage returns, ideographic and no-break spaces.
bool isIndentUnit(char16_t unit);

// Text holding a CJK character (radicals to Yi, hangul syllables, compatibility ideographs).
bool holdsCjk(QStringView text);
