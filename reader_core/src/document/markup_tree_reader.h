#pragma once

#include "reader_core/src/document/reader_node.h"

#include <memory>

namespace detail {

// The root element of an XML text, converted; XmlFormatError when it is not well-formed.
// With htmlEntities the HTML5 named references resolve, else only the five of XML. No DTD
// or external entity is ever loaded.
std::unique_ptr<ReaderNode> readXmlTree(const QString& text, bool htmlEntities);

// The "html" element of an HTML5 parse, converted.
std::unique_ptr<ReaderNode> readHtmlTree(const QString& text);

} // namespace detail
