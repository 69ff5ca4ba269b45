#pragma once

#include "app/database_controller/reading_list_table_operations.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class NewNameRow;
class QLabel;
class QListWidget;

// The reading-list picker: the lists of one scope and a field that makes a new list.
// Choosing a list puts the books on it.
class ReadingListPicker : public QWidget {
    Q_OBJECT
public:
    ReadingListPicker(ReadingListTableOperations::Scope scope, QList<qint64> bookIds, QList<QVariantMap> lists,
                      QWidget* parent = nullptr);

    QCoro::Task<> choose(int row);
    QCoro::Task<> createList();

signals:
    void added();

private:
    void showLists(const QList<QVariantMap>& lists);

    ReadingListTableOperations::Scope scope_;
    QList<qint64> bookIds_;
    QList<qint64> listIds_;
    QListWidget* list_;
    QLabel* empty_;
    NewNameRow* newName_;
};
