#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"

#include <QString>

#include <vector>

namespace detail {

// A stretch of the whole text that came one for one from a text node, or the "\n" of a "br".
struct SelectionTextRun {
    const ReaderNode* node;
    int textStart;
    int sourceStart;
    int length;
};

} // namespace detail

// A document read once into one plain text with collapsed whitespace, so any selected
// range maps to its string by two binary searches.
class ReaderSelectionText {
public:
    explicit ReaderSelectionText(const ReaderDocument& document);

    // Empty for a collapsed range, a document without text and a range that covers no run.
    QString textFor(const SourceRange& range) const;

    const QString& text() const { return text_; }

private:
    std::vector<detail::SelectionTextRun> runs_;
    QString text_;
};
