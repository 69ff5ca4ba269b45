#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"

#include <QImage>
#include <QWidget>

#include <functional>

class DesktopRecentReadCard;

// The card of one recently read book: a wide card on large windows, a compact strip
// on small ones. It follows the window size class whenever the main controller
// notifies, without being rebuilt by its list.
class RecentReadBook : public QWidget {
    Q_OBJECT
public:
    static constexpr int compactHeight = 70;

    RecentReadBook(Book book, QString appPath, QWidget* parent = nullptr);
    // A card of a book kept elsewhere (a mount's): what it shows, its cover, its tap and
    // its menu.
    RecentReadBook(Book shown, QImage cover, std::function<void()> onTap,
                   std::function<QList<BookMenuEntry>()> menuEntries, QWidget* parent = nullptr);

    // "Read 42 %".
    static QString progressLabel(const Book& book);
    // The author, " · ", then the progress label; a mount's card leaves out an empty
    // author and its separator.
    static QString compactSubtitle(const Book& book, bool omitEmptyAuthor = false);
    static QString actionLabel();
    // The row of cards on top of a library body: compact strips paging sideways on a
    // small window, wide cards on a large one.
    static QWidget* buildRow(const QList<QWidget*>& cards, bool compact, QWidget* parent);
    static constexpr int largeRowHeight = 212;

    const Book& book() const { return book_; }
    bool isCompact() const { return compact_; }
    bool isPressed() const { return pressed_; }
    DesktopRecentReadCard* desktopCard() const { return card_; }
    // What a completed tap does; by default the library's rule (open at once or details).
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void tap();
    // The card's menu: "Add to reading list" and "Delete" (which only forgets the reading).
    // The entries of its long-press menu.
    QList<BookMenuEntry> menuEntries();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followScreenState();
    void attachMenu();

    Book book_;
    QString appPath_;
    QImage cover_;
    bool compact_ = false;
    bool pressed_ = false;
    DesktopRecentReadCard* card_ = nullptr;
    std::function<void()> onTap_;
    std::function<QList<BookMenuEntry>()> menuEntries_;
    bool omitEmptyAuthor_ = false;
};
