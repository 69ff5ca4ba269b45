#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/cancel_token.h"
#include "platform/serial_chain.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CloudInterface;
class StreamBookController;

// A book server (Komga, Kavita) as the stream library sees it: the books of its series,
// the read-status and tag filters of its listings, and the reading position it hears of.
// Each call answers nothing unless a book server is connected and the entry names a
// series; failures of the server (and cancellation) reach the caller.
//
// The server hears of a position `progressDelayMs` after its last change (one send per
// pause); another book's pending position goes at once, and a mark is the newer word
// over a pending page. The sends run one after another and never fail.
class StreamBookServer : public QObject {
    Q_OBJECT
public:
    static constexpr int progressDelayMs = 500;

    explicit StreamBookServer(StreamBookController& owner, QObject* parent = nullptr);

    // ---- series -------------------------------------------------------------------------
    QCoro::Task<std::optional<CloudFileInfo>> loadSeriesInfo(CloudFileInfo series);
    QCoro::Task<QList<CloudFileInfo>> loadSeriesBooks(CloudFileInfo series, CloudMount mount, bool applyFilters,
                                                      CancelToken token);
    QCoro::Task<std::optional<CloudFileInfo>> loadLatestReadSeriesBook(CloudFileInfo series, CloudMount mount,
                                                                       CancelToken token);
    // The server's fresh entry replaces the listed one, and the series' cover is fetched
    // again (a cover the user chose stays while its book is still on the server);
    // listeners hear of it.
    QCoro::Task<> refetchSeriesInfo(CloudFileInfo series);
    // Marks every book of a series, here and on the server; the failed count and the count
    // of books asked.
    struct SeriesMarks {
        int failed = 0;
        int total = 0;
    };
    QCoro::Task<SeriesMarks> markSeries(CloudFileInfo series, bool read);

    // ---- books --------------------------------------------------------------------------
    // The stored row of a server book, made from its listing entry when there is none yet
    // (its title, reading state and page count from the server).
    QCoro::Task<std::optional<StreamBook>> ensureBookRow(CloudFileInfo file);
    // Writes what the server lists of a stored book (title, author, summary, size, its
    // server record) into its row, in one update; the reading state stays the row's.
    QCoro::Task<> syncBookFields(StreamBook book, CloudFileInfo entry);
    // A server book's cover from its thumbnail, stored as the book's; its path or none.
    QCoro::Task<std::optional<QString>> fetchBookCover(QString bookKey, CloudFileInfo book);
    // The "pageCount" of the book's server metadata (its md5 column); none when missing or bad.
    static std::optional<int> pageCountOf(const StreamBook& book);
    // A read percent as the page the server counts: 100 % is the last page.
    static std::optional<int> pageForPercent(const StreamBook& book, int percent);

    // ---- reading progress ---------------------------------------------------------------
    QCoro::Task<> syncReadProgress(StreamBook book, int page, bool completed);
    // The readers speak in percent; the server counts pages, kept with the book.
    QCoro::Task<> syncReadPercent(StreamBook book, int percent, bool completed);
    // The text reader's position as a percent: only a Kavita server hears of it.
    QCoro::Task<> syncKavitaTextReadPercent(StreamBook book, int percent, bool completed);
    QCoro::Task<> deleteReadProgress(StreamBook book);
    // Sends the pending position and waits for every send before it.
    QCoro::Task<> flushReadProgress();
    // The pending position goes out without waiting (the connection or the app ends).
    void sendPendingProgress();
    bool hasPendingProgress() const { return pending_.has_value(); }
    // Marks each book read (its last page, completed) or unread on the server, one request
    // per book and at once, not debounced; answers how many requests failed. A failure
    // leaves the books already marked as they are.
    QCoro::Task<int> markBooks(QList<StreamBook> books, bool read);

    // ---- filters ------------------------------------------------------------------------
    // Read-status ("unread", "reading", "read") and tag filters of the server's listings,
    // kept for the controller's life, in the order chosen.
    bool hasActiveFilter() const { return !readStatusFilter_.isEmpty() || !tagFilter_.isEmpty(); }
    const QStringList& readStatusFilter() const { return readStatusFilter_; }
    const QStringList& tagFilter() const { return tagFilter_; }
    QCoro::Task<> applyFilters(QStringList readStatuses, QStringList tags);
    QCoro::Task<> clearFilters();

private:
    struct PendingProgress {
        QString remotePath;
        int page = 0;
        bool completed = false;
    };
    QCoro::Task<> send(PendingProgress progress);
    static QCoro::Task<> sendRequest(std::shared_ptr<CloudInterface> connector, PendingProgress progress);

    StreamBookController& owner_;
    std::optional<PendingProgress> pending_;
    QTimer timer_;
    SerialChain sends_;
    QStringList readStatusFilter_;
    QStringList tagFilter_;
};
