#pragma once

#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/document/reader_node_arena.h"

#include <QByteArrayList>

#include <memory>

namespace detail {

// A parsed root with the arena its nodes live in (declared first, so freed last).
struct ParsedTree {
    std::unique_ptr<ReaderNodeArena> arena;
    std::unique_ptr<ReaderNode> root;
};

// The root element of an XML text, converted; XmlFormatError when it is not well-formed.
// With htmlEntities the HTML5 named references resolve, else only the five of XML. No DTD
// or external entity is ever loaded. With htmlEntities a text of more than maxElements
// elements is a FormatError, found as the one past it opens.
ParsedTree readXmlTree(const QString& text, bool htmlEntities, qsizetype maxElements = MarkupBounds::kMaxElements);
// The same from UTF-8 bytes in pieces (a byte order mark skipped), decoded a piece at a
// time; each piece leaves the list once read, and pieceRead hears its size. FormatError
// "Invalid UTF-8 data" when they are not UTF-8.
ParsedTree readUtf8XmlTree(QByteArrayList& utf8, bool htmlEntities, const PieceRead& pieceRead = {});

// The "html" element of an HTML5 parse, converted.
ParsedTree readHtmlTree(const QString& text);

} // namespace detail
