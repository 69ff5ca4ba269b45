/*
 * Checks which text the mark list shows when it is empty, and which callback a click on a card
 * runs. Marks carry their own open and delete callbacks, so the second test lets them log to a
 * string list and reads the result after real mouse events on the viewport.
 */
#include "app/user_widget/read_widget/reader_mark_list.h"

#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Kind 0 lists bookmarks and kind 1 annotations. Both lists start empty, and a test appends what
// it needs.
ReaderMarkList::Inputs inputs(int kind)
{
    ReaderMarkList::Inputs in;
    in.kind = kind;
    in.bookmarkEmptyText = QStringLiteral("No Bookmark");
    in.annotationEmptyText = QStringLiteral("No Annotation");
    in.deleteToolTip = QStringLiteral("Delete");
    return in;
}

TEST(ReaderMarkListTest, ShowsTheEmptyStateOfItsKind)
{
    for (const auto& [kind, text] : {std::pair{0, "No Bookmark"}, std::pair{1, "No Annotation"}}) {
        ReaderMarkList::Inputs in = inputs(kind);
        // Marks of the other kind do not count.
        (kind == 0 ? in.annotations : in.bookmarks).append({QStringLiteral("other"), {}, 1, {}, {}});
        // Built bare and given its inputs later, as the reading page does.
        ReaderMarkList list({});
        list.setInputs(in);
        EXPECT_TRUE(list.showsEmptyState());
        EXPECT_EQ(list.emptyText(), QLatin1String(text));
    }
}

TEST(ReaderMarkListTest, CardsShowTheBadgeAndRunOpenOrDeleteByWhereTheyAreClicked)
{
    EXPECT_EQ(BookmarkItem::badgeText(0), QStringLiteral("0.00"));
    EXPECT_EQ(BookmarkItem::badgeText(12.5), QStringLiteral("12.50"));
    EXPECT_EQ(BookmarkItem::badgeText(100), QStringLiteral("100.00"));
    EXPECT_GT((BookmarkItem{"t", "d", 0, BookmarkType::novel}.height()),
              (BookmarkItem{"t", "d", 0, BookmarkType::comic}.height()))
        << "only the text reader's card has the description";

    QStringList ran;
    ReaderMarkList::Inputs in = inputs(0);
    for (const QString& title : {QStringLiteral("First"), QStringLiteral("Second")}) {
        // The title is captured by value because the loop variable ends with each pass; the log is
        // captured by reference and must outlive the list.
        in.bookmarks.append({title, QStringLiteral("Load Failed: gone"), 12.5, [&ran, title] { ran << "open " + title; },
                             [&ran, title] { ran << "delete " + title; }});
    }
    ReaderMarkList list(in);
    list.resize(360, 400);
    list.show();
    // The row rectangles and clicks below need a list that is laid out and on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_FALSE(list.showsEmptyState());
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.itemAt(1).description, QStringLiteral("Load Failed: gone"));
    QListView* view = list.view();
    const QRect second = view->visualRect(view->model()->index(1, 0));
    // The card is the row without 10 px on either side and 5 px at the bottom, and deleteRect
    // expects the card, not the row.
    const QRect card = second.adjusted(10, 0, -10, -5);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, BookmarkItem::deleteRect(card).center());
    // This point is 12 px above the card's bottom edge, away from the delete button. The list does
    // not remove a row by itself after a delete, so the second card is still there to open.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(card.center().x(), card.bottom() - 12));
    EXPECT_EQ(ran, (QStringList{"delete Second", "open Second"}));
}

} // namespace
