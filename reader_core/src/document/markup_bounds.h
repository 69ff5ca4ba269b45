#pragma once

#include <QString>
#include <QStringView>

// What one section's markup may cost before a tree is built for it. A chapter of a book is
// never near these; a hostile one that is fails that section alone, with a plain reason.
namespace MarkupBounds {

// Inflated bytes of one section, checked before it is read at all.
inline constexpr qint64 kMaxSectionBytes = qint64(64) * 1024 * 1024;
// UTF-16 units handed to a parser: far below what the HTML parser's own loop guard allows.
inline constexpr qsizetype kMaxMarkupChars = qsizetype(64) * 1024 * 1024;
// Nesting the tree keeps (the painter stops at 256 inline levels anyway); deeper elements
// lose their tags and keep their content.
inline constexpr int kMaxDepth = 256;
// Elements whose tags, cut past kMaxDepth, leave an empty element of their own in their
// place where text came since the last such one, so a flattened chapter keeps its
// paragraphs apart (HTML names in lower case). Any cut element with an id leaves one too,
// so links still land.
bool flattenedBreaksLine(QStringView localName);

// Elements of one section.
inline constexpr qsizetype kMaxElements = 2'000'000;

// FormatError naming the section when its inflated size is over kMaxSectionBytes.
void checkSectionSize(qint64 bytes, const QString& path);
// FormatError when the text is over kMaxMarkupChars.
void checkMarkupLength(qsizetype chars);

// The HTML with the tags of every element opened deeper than kMaxDepth taken out (their
// end tags too), its content kept and the stand-ins above put in, scanned as an HTML5
// tokenizer reads tags, comments and raw text, so the HTML parser never holds more open
// elements than that. FormatError over kMaxMarkupChars or kMaxElements. The text itself
// when nothing is that deep.
QString flattenDeepHtml(const QString& text);

} // namespace MarkupBounds
