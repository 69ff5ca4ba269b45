#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/publication/publication_metadata.h"
#include "reader_core/src/publication/publication_position.h"
#include "reader_core/src/publication/publication_section.h"
#include "reader_core/src/publication/publication_toc_item.h"

#include <QByteArray>
#include <QList>

#include <qcoro/qcorotask.h>

#include <utility>

// One opened text book of any format. Everything above the formats reads books through
// this interface only. Called on the UI thread; heavy work runs in the formats' workers.
// Owners keep the publication in a shared pointer and close it when done.
class ReaderPublication {
public:
    virtual ~ReaderPublication() = default;

    virtual const PublicationMetadata& metadata() const = 0;
    // The reading order (TXT grows it while its index runs).
    virtual QList<PublicationSection> sections() const = 0;
    virtual QList<PublicationTocItem> toc() const = 0;
    // RangeError for a bad index, StateError after close.
    virtual QCoro::Task<ReaderDocumentPtr> loadSection(int index) = 0;
    virtual QCoro::Task<QByteArray> readResource(QString path) = 0;
    // Whether the resource is an image the book stored inline in a document (a data URL
    // the format turned into a resource of its own).
    virtual bool isInlineImage(const QString& path) const
    {
        (void)path;
        return false;
    }
    // A stored location text or an in-book link text to a position; never none.
    virtual QCoro::Task<PublicationPosition> resolve(QString location) = 0;
    // The location text of a range of that section's document.
    virtual QString locationFor(int section, const SourceRange& range) const = 0;
    // The first and last sections a location touches; by default through `resolve`.
    virtual QCoro::Task<std::pair<int, int>> sectionRange(QString location);
    // Completes when all sections are known; at once unless a format indexes in the background.
    virtual QCoro::Task<> waitForIndex();
    // A second call does nothing.
    virtual QCoro::Task<> close() = 0;

protected:
    // What a section the format cannot read shows in its place, so the rest of the book
    // still opens: one paragraph with the reason. Its path is the section's, so locations
    // in it are the section's own.
    static ReaderDocumentPtr unreadableSection(const QString& path, const QString& reason);
};
