#pragma once

#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include <memory>

// A TXT book through the common publication interface: every indexed block is a
// section, every chapter heading a contents entry, positions are TXT location texts.
// The section and contents lists grow while the index runs.
class TxtPublication : public ReaderPublication {
public:
    static QCoro::Task<std::shared_ptr<TxtPublication>> open(QString path, std::vector<TxtRecognitionRule> rules,
                                                             bool countWords = false);

    const PublicationMetadata& metadata() const override { return source_->metadata(); }
    QList<PublicationSection> sections() const override;
    QList<PublicationTocItem> toc() const override;
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override;
    QCoro::Task<QByteArray> readResource(QString path) override;
    QCoro::Task<PublicationPosition> resolve(QString location) override;
    QString locationFor(int section, const SourceRange& range) const override;
    QCoro::Task<std::pair<int, int>> sectionRange(QString location) override;
    QCoro::Task<> waitForIndex() override;
    QCoro::Task<> close() override;

    const std::shared_ptr<TxtSource>& source() const { return source_; }

private:
    explicit TxtPublication(std::shared_ptr<TxtSource> source) : source_(std::move(source)) {}

    std::shared_ptr<TxtSource> source_;
    mutable QList<PublicationSection> sections_;
    mutable QList<PublicationTocItem> toc_;
    bool resourcesClosed_ = false;
};
