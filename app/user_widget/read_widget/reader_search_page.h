#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include "platform/shared_future.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleSearchBox;
class EmptyListState;
class NativeReaderSession;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedLayout;

// The in-book search of the text reader: a keyword field over the hits of the session's
// search, each shown with the text around it. Hits stream in as the session finds them
// (the first at once, then in batches), a new keyword ends the running search, and the
// owner hears of every keyword and result list so that reopening shows the last search.
//
// A result is {"cfi": location, "excerpt": {"pre", "match", "post"}}; a group is
// {"label": text, "subitems": results}, and the flat results are the groups' items in order.
class ReaderSearchPage : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QPointer<NativeReaderSession> session;
        std::function<QCoro::Task<>(QString location)> jump;
        QString query;
        QList<QVariantMap> earlierResults;  // groups
        std::function<void(const QList<QVariantMap>& results)> onResults;
        std::function<void(const QString& query)> onQuery;
        std::function<QCoro::Task<>(int index, QString location)> onChosen;
    };

    static constexpr int publishIntervalMs = 80;

    explicit ReaderSearchPage(Config config, QWidget* parent = nullptr);
    ~ReaderSearchPage() override;

    QLineEdit* field() const;
    CapsuleSearchBox* searchBox() const { return box_; }
    QListWidget* list() const { return list_; }
    // The line above the rows: the count of results, or "No Search Result" after a failure.
    QLabel* status() const { return status_; }
    // What the page says in place of results, or the count: "Searching...", "No Search
    // Result", the count line, the idle hint; empty when nothing is said.
    QString statusText() const;
    QString errorText() const;
    bool isSearching() const { return searching_; }
    // The flat results on show.
    QList<QVariantMap> results() const;

    // Searches for the field's text; blank text does nothing.
    void submit();
    // The row at `row`: the first flat result at its location becomes the chosen one; the
    // owner hears of it, the reader jumps there and the sheet closes.
    void choose(int row);

    static QVariantMap resultOf(const QString& location, const QString& excerpt, int matchOffset, int matchLength);

private:
    static QCoro::Task<> chooseRun(QPointer<ReaderSearchPage> self, QString location);
    static QCoro::Task<> searchRun(QPointer<ReaderSearchPage> self, QPointer<NativeReaderSession> session,
                                   QString query, int generation);
    void clear();
    void publish(int generation);
    void finish(int generation, std::optional<QString> error);
    void showGroups(const QList<QVariantMap>& groups);
    void addRow(const QVariantMap& result, int flatIndex);
    void refreshStatus();
    void endSearch();

    Config config_;
    CapsuleSearchBox* box_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QStackedLayout* body_ = nullptr;
    QWidget* searchingState_ = nullptr;
    QLabel* searchingText_ = nullptr;
    EmptyListState* emptyState_ = nullptr;
    QLabel* failedState_ = nullptr;
    QWidget* resultsState_ = nullptr;
    EmptyListState* idleState_ = nullptr;
    QWidget* blankState_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* list_ = nullptr;
    std::optional<QString> errorText_;
    QList<QVariantMap> groups_;
    QList<QVariantMap> buffer_;
    QTimer publishTimer_;
    // The search stream running, done once it has ended.
    SharedFuture<void> running_;
    int generation_ = 0;
    bool searching_ = false;
    bool submitted_ = false;
    QString query_;
};
