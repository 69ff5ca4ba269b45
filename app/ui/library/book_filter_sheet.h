#pragma once

#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;
class QCheckBox;

// The library filter: read statuses, formats and tags, ticked from the controller's
// filters. "Confirm" makes the ticks the filters and relists the library; "Clear
// Filter" empties them.
class BookFilterSheet : public QWidget {
    Q_OBJECT
public:
    // `tags`: rows of `Tags`.
    BookFilterSheet(QPointer<BookRoomPageController> library, QList<QVariantMap> tags, QWidget* parent = nullptr);

    QCoro::Task<> apply();
    void clear();

signals:
    void finished();

private:
    QPointer<BookRoomPageController> library_;
    QList<std::pair<QString, QCheckBox*>> statuses_;
    QList<std::pair<QString, QCheckBox*>> formats_;
    QList<std::pair<qint64, QCheckBox*>> tags_;
};
