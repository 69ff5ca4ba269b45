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
// Attributes of one element: the XML reader compares each with every one before it, so an
// element of 160,000 (1 MB of text) held it for minutes.
inline constexpr int kMaxAttributes = 128;

// Counts the attributes of each tag of XML text handed over in pieces, before the reader
// sees them: FormatError at the first tag over kMaxAttributes. Every "=" outside quotes in
// a tag is one; comments and CDATA sections hold none, and a "<" (which no attribute value
// holds) starts the count again.
class XmlAttributeCounter {
public:
    void scan(QStringView piece);

private:
    enum class State { text, open, bang, bangDash, cdataOpen, skipping, tag, quoted };
    // Inside a comment or CDATA section, up to its three-character end.
    void skipUntil(const char16_t* terminator);

    State state_ = State::text;
    char16_t quote_ = 0;
    int cdataMatched_ = 0;
    const char16_t* terminator_ = nullptr;
    int terminatorMatched_ = 0;
    int attributes_ = 0;
};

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
