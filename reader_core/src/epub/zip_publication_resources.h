#pragma once

#include "platform/worker_request_channel.h"
#include "reader_core/src/publication/publication_resources.h"

#include <QByteArrayList>
#include <QSet>
#include <QVariant>

#include <memory>
#include <optional>

// The entries of an EPUB file, served by one worker thread that owns all ZIP work:
// directory, inflating, size and CRC checks, and the inline images of large documents.
class ZipPublicationResources : public PublicationResources {
public:
    // Documents at least this large are streamed through the inline image cache.
    static constexpr qint64 kStreamedDocumentSize = 8388608;

    static QCoro::Task<std::shared_ptr<ZipPublicationResources>> open(QString path);
    ~ZipPublicationResources() override;

    QMap<QString, qint64> entries() const override { return entries_; }
    QCoro::Task<QByteArray> read(QString path) override;
    // Like `read`, but large documents come back with their embedded pictures moved out.
    QCoro::Task<QByteArray> readDocument(QString path);
    // The same in pieces, for a parser that lets each go once read.
    QCoro::Task<QByteArrayList> readDocumentPieces(QString path);
    bool isInlineImage(const QString& path) const { return inlineImages_.contains(path); }
    QCoro::Task<> close() override;

private:
    ZipPublicationResources() = default;
    QCoro::Task<QVariant> send(QString operation, std::optional<QString> path = std::nullopt);
    void fail(const QString& message);

    std::unique_ptr<WorkerRequestChannel> channel_;
    QMap<QString, qint64> entries_;
    QSet<QString> inlineImages_;
    bool closing_ = false;
    std::optional<QString> failure_;
};

// The worker's entry: its first message is the EPUB file's path.
void runEpubArchiveWorker(WorkerPort& port, WorkerMessage firstMessage);
