#pragma once

#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/document/reader_document.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ReaderStyleSheet;

// How much visible body text one section has: what the reader needs to tell a book's
// body from its cover, contents and notes, and whether that body is set vertically.
// The walk stops soon after 8192 counted characters and never descends into what it
// skips, so even a long section is measured in a few steps.
struct ReaderBodyContent {
    using Checkpoint = std::function<QCoro::Task<>()>;

    int characters = 0;      // non-white-space characters of visible body text
    int paragraphs = 0;      // blocks with at least one of them
    int longParagraphs = 0;  // blocks with at least 40
    int linkCharacters = 0;  // the part of `characters` inside links
    bool vertical = false;   // the body's writing mode is vertical
    bool bodyMatter = false; // an element typed "bodymatter" gave at least 300 characters

    bool operator==(const ReaderBodyContent&) const = default;

    // Awaits `checkpoint` once per visited node; whatever it throws ends the inspection.
    static QCoro::Task<ReaderBodyContent> inspect(ReaderDocumentPtr document, std::shared_ptr<ReaderStyleSheet> sheet,
                                                  CssEnvironment environment, Checkpoint checkpoint);
    // The element's structural types: its epub:type words.
    static QSet<QString> types(const ReaderNode& element);
    // Whether a section with this content reads as the book's body text.
    bool isBodyText() const;
};
