#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/publication/publication_resources.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <memory>
#include <optional>

// EPUB 2 and 3 over any resource store: the ZIP store for files, the memory store for
// books built in memory. Keeps the last three parsed sections.
class EpubPublication : public ReaderPublication, public std::enable_shared_from_this<EpubPublication> {
public:
    static constexpr int kCachedSections = 3;

    static QCoro::Task<std::shared_ptr<EpubPublication>> open(QString path);
    // Reads container, package, encryption and contents; closes the store when that fails.
    static QCoro::Task<std::shared_ptr<EpubPublication>> fromResources(std::shared_ptr<PublicationResources> resources);

    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override { return sections_; }
    QList<PublicationTocItem> toc() const override { return toc_; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override;
    QCoro::Task<QByteArray> readResource(QString path) override;
    bool isInlineImage(const QString& path) const override;
    QCoro::Task<PublicationPosition> resolve(QString location) override;
    QString locationFor(int section, const SourceRange& range) const override;
    QCoro::Task<std::pair<int, int>> sectionRange(QString location) override;
    // Drops the parsed copy of a section; a later `loadSection` parses it again.
    void releaseSection(int index);
    QCoro::Task<> close() override;

    const std::shared_ptr<PublicationResources>& resources() const { return resources_; }
    const ReaderDocumentPtr& packageDocument() const { return packageDocument_; }
    const QMap<QString, PublicationResource>& manifest() const { return manifest_; }
    const std::optional<QString>& coverPath() const { return coverPath_; }
    // The EPUB 3 landmarks of the navigation document ("cover", "toc", "bodymatter"...) by
    // the resource path they name; at most `kMaxLandmarks` of them are read.
    static constexpr int kMaxLandmarks = 10000;
    const QHash<QString, QStringList>& landmarks() const { return landmarks_; }
    // Section indexes currently cached, least recently used first.
    QList<int> cachedSections() const;

    explicit EpubPublication(std::shared_ptr<PublicationResources> resources);

private:
    QCoro::Task<> openSteps();
    QCoro::Task<ReaderDocumentPtr> loadDocument(QString path, QString mediaType);
    QCoro::Task<ReaderDocumentPtr> loadAndCache(int index);
    QCoro::Task<QList<PublicationTocItem>> completeFromGuide(QList<PublicationTocItem> contents);
    int sectionForCfi(const EpubCfi& cfi, const QString& location) const;
    int sectionForPath(const QString& path) const;
    const ReaderNode* fallbackTarget(const ReaderDocument& document, const PublicationLink& link) const;

    std::shared_ptr<PublicationResources> resources_;
    PublicationMetadata metadata_{QString(), QStringList()};
    QList<PublicationSection> sections_;
    QList<PublicationTocItem> toc_;
    QSet<QString> tocLocations_;
    ReaderDocumentPtr packageDocument_;
    QString packagePath_;
    QMap<QString, PublicationResource> manifest_;
    QList<std::pair<int, ReaderDocumentPtr>> cache_;
    QHash<int, SharedFuture<ReaderDocumentPtr>> loading_;
    QHash<QString, QString> encryption_;
    QSet<QString> documentPaths_;
    bool closed_ = false;
    std::optional<QString> coverPath_;
    QHash<QString, QStringList> landmarks_;
};
