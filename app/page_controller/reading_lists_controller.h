#pragma once

#include "app/model/reading_list.h"
#include "app/model/reading_list_scope.h"
#include "app/model/sql_table.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The reading lists of the current scope, the selected list and its books, registered
// once at start-up. The scope follows the selected stream library and privacy mode; it
// reloads on every reading-list change (a burst of changes gives one reload) and drops
// answers of an older reload or of a scope that is no longer current.
class ReadingListsController : public QObject {
    Q_OBJECT
public:
    // What the scope is derived from: the selected stream library, if any, and privacy mode.
    struct Source {
        std::optional<qint64> libraryId;
        QString mountType;
        bool flatMode = false;
        bool privacyMode = false;
    };

    explicit ReadingListsController(QObject* parent = nullptr);

    void setSource(std::function<Source()> source) { source_ = std::move(source); }
    ReadingListScope scope() const;
    // False on a Komga, Kavita or OPDS library: those have no reading lists.
    bool available() const;
    bool tagsAvailable() const;
    bool showLists() const;

    // Reloads right after the current build when the scope (or its availability) changed.
    void ensureScope();
    void showReadingLists(bool show);
    // The home page's card: the lists are shown once its list is the selection.
    void chooseReadingListsQuietly();
    bool readingListsChosen() const { return readingListsChosen_; }
    // Never fails: a failure lands in `errorText`.
    QCoro::Task<> reload(std::optional<qint64> selectId = std::nullopt);

    // Empty (or none) while what was loaded belongs to another scope.
    QList<ReadingList> lists() const;
    // The selected list's book rows, one table row a book, sorted.
    SqlTable books() const;
    std::optional<ReadingList> selected() const;
    bool loading() const { return loading_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    const QString& documentsPath() const { return documentsPath_; }
    quint64 reloadGeneration() const { return reloadGeneration_; }

    QString listSortKey() const;
    QString listAscendingKey() const;
    QString bookSortKey() const;
    QString bookAscendingKey() const;

    // Orders lists by "initial" (names) or by creation; ties by id in the same direction.
    static void sortLists(QList<ReadingList>& lists, const QString& method, bool ascending);

signals:
    void changed();

private:
    Source source() const;
    void scheduleReload();

    std::function<Source()> source_;
    bool readingListsChosen_ = false;
    bool loading_ = false;
    std::optional<QString> errorText_;
    QString documentsPath_;
    QList<ReadingList> loadedLists_;
    std::optional<ReadingList> loadedSelected_;
    SqlTable loadedBooks_;
    std::optional<QString> loadedScopeKey_;
    std::optional<QString> ensuredScopeToken_;
    quint64 reloadGeneration_ = 0;
    bool reloadScheduled_ = false;
};
