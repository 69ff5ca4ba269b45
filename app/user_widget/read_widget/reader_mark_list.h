#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

class QListView;
class QPainter;
class QStackedLayout;

enum class BookmarkType { novel, comic };

// The card of one bookmark or annotation: the position badge, the title and the delete
// icon, and for the text reader a divider and the excerpt or note. The mark lists paint it
// row by row; its parts are measured here so that painting and hit tests agree.
struct BookmarkItem {
    QString title;
    QString description;
    double percent = 0;
    BookmarkType type = BookmarkType::novel;

    // Two decimals and no percent sign: 12.5 shows as 12.50.
    static QString badgeText(double percent);
    int height() const;
    static QRect deleteRect(const QRect& card);
    void paint(QPainter& painter, const QRect& card, const QWidget* themed, bool pressed) const;
};

struct ReaderMarkListEntry {
    QString title;
    QString description;
    double percent = 0;
    std::function<void()> onOpen;
    std::function<void()> onDelete;
};

namespace detail {
class MarkListModel;
}

// The "Bookmark" (kind 0) or "Annotation" tab of the contents panel: the marks as a list of
// cards, or the empty state.
class ReaderMarkList : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        int kind = 0;
        QString bookmarkEmptyText;
        QString annotationEmptyText;
        QString deleteToolTip;
        QList<ReaderMarkListEntry> bookmarks;
        QList<ReaderMarkListEntry> annotations;
    };
    explicit ReaderMarkList(Inputs inputs, QWidget* parent = nullptr);
    ~ReaderMarkList() override;

    void setInputs(Inputs inputs);
    QListView* view() const { return view_; }
    bool showsEmptyState() const;
    QString emptyText() const;
    int count() const;
    BookmarkItem itemAt(int row) const;
    // As a tap on the card's delete icon, or elsewhere on it.
    void deleteAt(int row);
    void openAt(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QList<ReaderMarkListEntry>& entries() const;
    void showEntries();
    QWidget* makeEmptyState() const;

    Inputs inputs_;
    QStackedLayout* stack_;
    QWidget* empty_;
    QListView* view_;
    std::unique_ptr<detail::MarkListModel> model_;
};
