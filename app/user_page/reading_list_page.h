#pragma once

#include "app/model/book.h"
#include "app/model/reading_list_scope.h"
#include "app/model/stream_book.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class CoverCellGrid;
class QLabel;
class QScrollArea;
class QToolButton;
class ReadingListsController;

// The categories page's title: "Label" or "Reading lists", with a chooser between them
// where the source has both.
class ClassificationTitle : public QWidget {
    Q_OBJECT
public:
    explicit ClassificationTitle(ReadingListsController& lists, QWidget* parent = nullptr);
    QString text() const;
    // None where the source offers only one of the two.
    QToolButton* chooser() const { return chooser_; }

private:
    void refresh();

    QPointer<ReadingListsController> lists_;
    QLabel* label_;
    QToolButton* chooser_ = nullptr;
};

// The grid of the scope's reading lists with their sort menu and the add button; a card
// selects its list (and, in a small window, pushes the list's books).
class ReadingListPage : public QWidget {
    Q_OBJECT
public:
    explicit ReadingListPage(ReadingListsController& lists, QWidget* parent = nullptr);

    // The body shown now: "loading", "error", "empty" or "grid".
    QString bodyState() const { return bodyState_; }
    QCoro::Task<> openList(qint64 listId);
    QCoro::Task<> createList();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildBar();

    QPointer<ReadingListsController> lists_;
    QWidget* bar_ = nullptr;
    QString barKey_;
    QScrollArea* area_;
    QString bodyState_;
    int columns_ = 0;
};

// The books of the selected list as covers, with their sort menu; a cover opens its book,
// its menu shows details, adds it to a list or takes it off this one.
class ReadingListBooksPage : public QWidget {
    Q_OBJECT
public:
    explicit ReadingListBooksPage(ReadingListsController& lists, QWidget* parent = nullptr);

    QString title() const;
    // "loading", "error", "none" (no list selected), "empty" or "grid".
    QString bodyState() const { return bodyState_; }
    // The books shown, as local book records (a stream book through `asBook`).
    QList<Book> shownBooks() const;
    void setOpenBook(std::function<void(const Book&, bool details)> open) { openBook_ = std::move(open); }
    QCoro::Task<> openBook(int index, bool details);
    QCoro::Task<> removeBook(int index);
    // The keys of a cover's menu entries, in order.
    QStringList menuKeys(int index) const;

    static Book asBook(const StreamBook& book);

private:
    void refresh();
    void rebuildBar();
    QList<LongPressMenuItem> menuItems(int index);

    QPointer<ReadingListsController> lists_;
    QWidget* bar_ = nullptr;
    QString barKey_;
    QLabel* titleLabel_ = nullptr;
    QWidget* body_ = nullptr;
    CoverCellGrid* grid_ = nullptr;
    QList<Book> books_;
    QString bodyState_;
    std::function<void(const Book&, bool details)> openBook_;
};
