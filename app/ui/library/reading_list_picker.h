#pragma once

#include "app/model/reading_list.h"
#include "app/model/reading_list_scope.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class CapsuleSearchBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

// The content of the "Add to reading list" sheet: the scope's lists as cards, searchable
// by name, and a button that makes a new list and puts the books on it at once. A card
// adds the books; while one add runs the others wait.
class ReadingListPicker : public QWidget {
    Q_OBJECT
public:
    ReadingListPicker(ReadingListScope scope, QList<qint64> bookIds, QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> add(qint64 listId);
    QCoro::Task<> create();
    bool isBusy() const { return busy_; }
    QString errorText() const;
    // The lists the search leaves, in id order.
    QList<ReadingList> visibleLists() const;
    CapsuleSearchBox* searchBox() const { return search_; }

signals:
    void added();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void setBusy(bool busy);

    ReadingListScope scope_;
    QList<qint64> bookIds_;
    QString documentsPath_;
    std::optional<QList<ReadingList>> lists_;
    std::optional<QString> loadError_;
    bool busy_ = false;
    int columns_ = 0;
    QProgressBar* progress_;
    CapsuleSearchBox* search_;
    QPushButton* create_;
    QLabel* error_;
    QScrollArea* area_;
};
