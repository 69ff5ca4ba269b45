#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/text/reader_text_segment.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Reads a section's tree as running text split into blocks, and answers the element
// questions that layout, notes, speech and selection share.
class ReaderSemanticText {
public:
    using HiddenPredicate = std::function<bool(const ReaderNode&)>;

    // Visible text of root (default: body, else the root element) in document order.
    // Elements for which hidden returns true are left out with their subtree; footnotes
    // are left out unless includeFootnotes.
    static QList<ReaderTextSegment> segments(const ReaderDocument& document, const ReaderNode* root = nullptr,
                                             const HiddenPredicate& hidden = {}, bool includeFootnotes = false);

    static bool isBlockElement(const ReaderNode& node);
    static bool isExcludedElement(const ReaderNode& node);
    static bool isFootnote(const ReaderNode& node);
    // An "img" marked as a footnote image in the Duokan convention, on itself or its nearest "a".
    static bool isDuokanFootnote(const ReaderNode& node);
    // The trimmed alt text of a Duokan footnote image whose note is not linked elsewhere.
    static std::optional<QString> inlineFootnoteText(const ReaderNode& node);
};
