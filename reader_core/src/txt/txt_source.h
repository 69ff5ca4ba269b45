#pragma once

#include "platform/broadcast_stream.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"
#include "reader_core/src/publication/publication_metadata.h"
#include "reader_core/src/txt/txt_block_entry.h"
#include "reader_core/src/txt/txt_document.h"
#include "reader_core/src/txt/txt_encoding.h"
#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QObject>

#include <list>
#include <memory>
#include <optional>
#include <vector>

// A point of a TXT book: a block (section) index and a point in that block's document.
struct TxtSourcePoint {
    int blockIndex = 0;
    SourcePoint point;
    ReaderDocumentPtr document;
};

struct TxtSourceRange {
    TxtSourcePoint start;
    TxtSourcePoint end;
};

// The open file behind a TXT publication. A worker indexes the whole file once in the
// background into blocks (the sections) and chapter headings (the contents); `open`
// returns at the first block. Everything here runs on the opening thread; operations
// that need what is not indexed yet wait for the worker.
class TxtSource : public QObject, public std::enable_shared_from_this<TxtSource> {
    Q_OBJECT
public:
    static constexpr int kBlockCodeUnits = 60000;
    static constexpr int kReadChunkSize = 65536;
    static constexpr int kCachedDocuments = 4;

    static QCoro::Task<std::shared_ptr<TxtSource>> open(QString path, bool countWords,
                                                        std::vector<TxtRecognitionRule> rules);
    ~TxtSource() override;

    QCoro::Task<> close();
    QCoro::Task<> waitForIndex();
    QCoro::Task<int> blockForByte(qint64 byteOffset);
    double fractionFor(const QString& location) const;

    QCoro::Task<std::shared_ptr<TxtDocument>> loadBlock(int index);
    std::shared_ptr<TxtDocument> releaseBlock(int index);
    QCoro::Task<TxtSourceRange> resolve(QString location);
    QCoro::Task<QString> locationAtFraction(double fraction);

    const QString& path() const { return path_; }
    const std::vector<TxtBlockEntry>& blocks() const { return blocks_; }
    const std::vector<TxtChapterEntry>& chapters() const { return chapters_; }
    BroadcastStream<TxtIndexProgress>& progress() { return progress_; }
    bool isComplete() const { return complete_; }
    bool isClosed() const { return closed_; }
    const TxtEncodingInfo& encoding() const { return encoding_; }
    const PublicationMetadata& metadata() const { return *metadata_; }
    std::optional<qint64> wordCount() const { return wordCount_; }
    qint64 length() const { return length_; }

private:
    TxtSource(QString path, std::vector<TxtRecognitionRule> rules);
    void start(bool countWords);
    void receive(const QVariant& message);
    void fail(std::exception_ptr failure);
    void notify();
    void checkUsable() const;
    // Waits for the next change, then rethrows closing or a failure.
    QCoro::Task<> nextChange();
    QCoro::Task<TxtSourcePoint> resolvePoint(qint64 byteOffset, qint64 codeUnitOffset);

    QString path_;
    std::vector<TxtRecognitionRule> rules_;
    std::unique_ptr<WorkerThread> worker_;
    Completer<void> ready_;
    Completer<void> changed_;
    BroadcastStream<TxtIndexProgress> progress_;
    std::vector<TxtBlockEntry> blocks_;
    std::vector<TxtChapterEntry> chapters_;
    // Most recently used last.
    std::list<std::pair<int, std::shared_ptr<TxtDocument>>> cache_;
    std::exception_ptr failure_;
    bool closed_ = false;
    bool complete_ = false;
    qint64 length_ = 0;
    qint64 modified_ = 0;
    TxtEncodingInfo encoding_;
    std::optional<PublicationMetadata> metadata_;
    std::optional<qint64> wordCount_;
};
