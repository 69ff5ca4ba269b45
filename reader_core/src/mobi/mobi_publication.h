#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/mobi/mobi_worker.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QHash>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

// The publication of a MOBI, AZW or AZW3 book. All file work happens in its worker; this
// side keeps the manifest, a few parsed documents and the location forms.
class MobiPublication : public ReaderPublication {
public:
    static QCoro::Task<std::shared_ptr<MobiPublication>> open(QString path);

    const PublicationMetadata& metadata() const override { return *metadata_; }
    QList<PublicationSection> sections() const override { return sections_; }
    QList<PublicationTocItem> toc() const override { return toc_; }
    int version() const { return version_; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override;
    QCoro::Task<QByteArray> readResource(QString path) override;
    QCoro::Task<PublicationPosition> resolve(QString location) override;
    QString locationFor(int section, const SourceRange& range) const override;
    QCoro::Task<std::pair<int, int>> sectionRange(QString location) override;
    QCoro::Task<QVariantMap> sourceProgressFor(QStringList positions);
    // Drops the parsed copy of a section; a later `loadSection` parses it again.
    void releaseSection(int index);
    QCoro::Task<> close() override;

    // Documents kept on this side, oldest first.
    QList<int> cachedSections() const;

private:
    MobiPublication() = default;
    void build(const QVariantMap& manifest);
    QCoro::Task<> loadLegacyToc();
    QCoro::Task<ReaderDocumentPtr> fetch(int index);
    void requireOpen() const;
    int cfiSection(const EpubCfi& cfi) const;

    std::unique_ptr<detail::MobiWorker> worker_;
    std::vector<std::pair<int, ReaderDocumentPtr>> documents_;
    QHash<int, SharedFuture<ReaderDocumentPtr>> loading_;
    bool closed_ = false;
    std::optional<PublicationMetadata> metadata_;
    QList<PublicationSection> sections_;
    QList<PublicationTocItem> toc_;
    int version_ = 0;
};
