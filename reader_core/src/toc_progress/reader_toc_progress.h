#pragma once

#include "platform/shared_future.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ReaderPublication;
class ReaderDocument;

// Where every contents entry lies in the book, as a fraction from 0 to 1, estimated by
// size: a section weighs its resource's bytes, a place inside it the characters before
// it. Computed once in the background; EPUB sections are parsed in short-lived workers.
class ReaderTocProgress {
public:
    explicit ReaderTocProgress(std::shared_ptr<ReaderPublication> publication);
    ~ReaderTocProgress();
    ReaderTocProgress(const ReaderTocProgress&) = delete;
    ReaderTocProgress& operator=(const ReaderTocProgress&) = delete;

    // The first call starts the run; later calls share it.
    SharedFuture<void> prepare();
    // Cancels the run and waits for it to stop.
    SharedFuture<void> close();

    // The chapter title at a book fraction, or at a fraction of one section. ArgumentError
    // naming "fraction" for a value outside 0..1, RangeError naming "section".
    std::optional<QString> titleAtFraction(std::optional<int> section, double fraction) const;

    // Keyed by the contents link's text.
    const QMap<QString, double>& fractions() const { return fractions_; }
    const QMap<QString, QString>& errors() const { return errors_; }
    std::exception_ptr progressError() const { return progressError_; }
    bool isPrepared() const { return prepared_; }

    // What a worker answers for one batch: per section, per link, a fraction, an error
    // text or nothing (placed on the UI thread). Public for the worker entry.
    static QVariantMap parseBatch(const QVariantList& batch);
    // Characters before each node of the body, in document order.
    struct DocumentIndex {
        std::vector<qint64> offsets;
        qint64 total = 0;
        static DocumentIndex build(const ReaderDocument& document);
    };

private:
    struct Entry {
        int depth;
        double fraction;
        int order;
        QString title;
    };
    struct Target {
        QString link;
        QString fragment;
    };

    QCoro::Task<> run();
    QCoro::Task<> prepareEpub(std::vector<std::pair<int, std::vector<Target>>> grouped);
    QCoro::Task<> flush(QVariantList& batch);
    QCoro::Task<> prepareSection(int section, std::vector<Target> targets);
    void indexTitles();
    double progress(int section, double place) const;
    bool cancelled() const { return cancel_.isCompleted(); }
    // Runs `hook` at the cancel (at once when cancelled already); nothing waits on the
    // cancel itself, so no waiter is left behind when it never comes.
    void onCancel(std::function<void()> hook);
    void cancel();
    QCoro::Task<QVariantMap> askWorker(QVariantList batch);

    std::shared_ptr<ReaderPublication> publication_;
    QMap<QString, double> fractions_;
    QMap<QString, QString> errors_;
    std::exception_ptr progressError_;
    std::vector<double> sectionStarts_;
    std::vector<qint64> cumulative_;
    std::vector<Entry> entries_;
    Completer<void> cancel_;
    std::vector<std::function<void()>> cancelHooks_;
    std::optional<SharedFuture<void>> running_;
    bool prepared_ = false;
};
