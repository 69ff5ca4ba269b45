/*
 * Stands in for a book of which the tests need little beyond its files: sections and contents are
 * empty, and loading a section or resolving a position throws. A test fills resources, may set
 * gate before asking for something, and afterwards compares reads with the number of reads it
 * expects.
 */
#pragma once

#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <optional>

namespace assets_test {

// A publication that serves resources from memory, counts reads and can hold them back
// until the test lets them go.
class FakePublication : public ReaderPublication {
public:
    QMap<QString, QByteArray> resources;
    QHash<QString, int> reads;
    // Empty by default, and reads then run straight through. Once emplaced, a read waits here
    // until the test calls complete().
    std::optional<Completer<void>> gate;
    QSet<QString> inlineImages;

    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override { return {}; }
    QList<PublicationTocItem> toc() const override { return {}; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int) override { throw UnsupportedError(QStringLiteral("No sections")); }
    QCoro::Task<QByteArray> readResource(QString path) override { return read(this, path); }
    bool isInlineImage(const QString& path) const override { return inlineImages.contains(path); }
    QCoro::Task<PublicationPosition> resolve(QString) override { throw UnsupportedError(QStringLiteral("No positions")); }
    QString locationFor(int, const SourceRange&) const override { return {}; }
    QCoro::Task<> close() override { co_return; }

private:
    static QCoro::Task<QByteArray> read(FakePublication* self, QString path)
    {
        // Counted before the wait and the lookup, so held reads and reads of missing paths are in
        // the number too.
        ++self->reads[path];
        if (self->gate) {
            co_await self->gate->future();
        }
        if (!self->resources.contains(path)) {
            throw FormatError(QStringLiteral("Missing EPUB resource"), path);
        }
        co_return self->resources.value(path);
    }

    PublicationMetadata metadata_{QString(), QStringList()};
};

} // namespace assets_test
