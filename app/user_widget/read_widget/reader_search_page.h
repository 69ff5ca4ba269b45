#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NativeReaderSession;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;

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
        std::function<void(const QString& location)> jump;
        QString query;
        QList<QVariantMap> earlierResults;  // groups
        std::function<void(const QList<QVariantMap>& results)> onResults;
        std::function<void(const QString& query)> onQuery;
        std::function<void(int index, const QString& location)> onChosen;
    };

    static constexpr int publishIntervalMs = 80;

    explicit ReaderSearchPage(Config config, QWidget* parent = nullptr);
    ~ReaderSearchPage() override;

    QLineEdit* field() const { return field_; }
    QListWidget* list() const { return list_; }
    QLabel* status() const { return status_; }
    bool isSearching() const { return searching_; }
    // The flat results on show.
    QList<QVariantMap> results() const;

    // Searches for the field's text; blank text does nothing.
    void submit();
    // The flat result at `index`: tells the owner, jumps there and closes the sheet.
    void choose(int index);

    static QVariantMap resultOf(const QString& location, const QString& excerpt, int matchOffset, int matchLength);

private:
    static QCoro::Task<> searchRun(QPointer<ReaderSearchPage> self, QPointer<NativeReaderSession> session,
                                   QString query, int generation);
    void clear();
    void publish(int generation);
    void finish(int generation, std::optional<QString> error);
    void show(const QList<QVariantMap>& groups);
    void addRow(const QVariantMap& result, int flatIndex);
    void refreshStatus();

    Config config_;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* list_ = nullptr;
    QList<QVariantMap> groups_;
    QList<QVariantMap> buffer_;
    QTimer publishTimer_;
    int generation_ = 0;
    bool searching_ = false;
    bool submitted_ = false;
    QString query_;
};
