#pragma once

#include "app/model/reading_list_scope.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One reading list with the rows of its books (local `Books` or stream `StreamBooks` rows).
struct ReadingList {
    qint64 id = 0;
    QString name;
    int bookCount = 0;
    QList<QVariantMap> books;
};

// The reading lists of the current scope, registered once at start-up. Views ask it to
// follow the scope and read its lists; it reloads on every reading-list change.
class ReadingListsController : public QObject {
    Q_OBJECT
public:
    explicit ReadingListsController(QObject* parent = nullptr);

    // The scope views are in now: by default the local library in the current privacy mode.
    ReadingListScope scope() const;
    void setScopeSource(std::function<ReadingListScope()> source) { scopeSource_ = std::move(source); }
    // Reloads soon after when the lists were loaded for another scope.
    void ensureScope();
    // Empty while the loaded lists belong to another scope.
    QList<ReadingList> lists() const;
    std::optional<ReadingList> selected() const;
    QCoro::Task<> reload(std::optional<qint64> selectId = std::nullopt);
    bool isShowingReadingLists() const { return showReadingLists_; }
    void showReadingLists(bool show);

signals:
    void changed();

private:
    std::function<ReadingListScope()> scopeSource_;
    std::optional<ReadingListScope> loadedScope_;
    std::optional<ReadingListScope> pendingScope_;
    QList<ReadingList> lists_;
    std::optional<qint64> selectedId_;
    bool showReadingLists_ = false;
    quint64 generation_ = 0;
};
