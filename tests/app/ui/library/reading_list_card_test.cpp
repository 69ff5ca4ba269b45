/*
 * Checks the static helpers behind a reading list card, namely column count, collage geometry and
 * cover lookup, and the parsing of a database row into a ReadingList. No widget is created; the
 * cover lookup runs against a temporary documents folder.
 */
#include "app/model/reading_list.h"
#include "app/ui/library/reading_list_card.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ReadingListCard, ColumnsNeverFallToZero)
{
    // A width of 0 still has to give one column.
    for (const auto& [width, columns] : {std::pair{150.0, 1}, std::pair{338.0, 2}, std::pair{700.0, 4}, std::pair{0.0, 1}}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(ReadingListCard::columns(width), columns);
    }
}

TEST(ReadingListCard, CollageHasALargeCoverAndATwoByTwoBlockBesideIt)
{
    // Seven covers are asked for and five rectangles come back, the large one first.
    const QList<QRectF> five = ReadingListCard::collageRects(200, 200, 7);
    ASSERT_EQ(five.size(), 5);
    const QRectF big = five[0];
    EXPECT_DOUBLE_EQ(big.width(), 113);
    // 1.42 * 113 is 160.46, below the 200 available, so here the ratio decides the height and not
    // the limit.
    EXPECT_DOUBLE_EQ(big.height(), std::min(1.42 * 113, 200.0));
    // 1 top left, 2 below it, 3 and 4 in the next column; the block ends on the big cover's lower edge.
    EXPECT_LT(five[1].top(), five[2].top());
    EXPECT_DOUBLE_EQ(five[1].left(), five[2].left());
    EXPECT_GT(five[3].left(), five[1].left());
    EXPECT_NEAR(five[2].bottom(), big.bottom(), 1e-9);
    EXPECT_EQ(ReadingListCard::collageRects(200, 200, 1).size(), 1);
    EXPECT_TRUE(ReadingListCard::collageRects(200, 200, 0).isEmpty());
}

TEST(ReadingListCard, CoverKeysBecomePathsOnlyInTheirOwnShape)
{
    QTemporaryDir documents;
    QDir(documents.path()).mkpath(QStringLiteral("stream_covers"));
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    QFile png(documents.path() + QStringLiteral("/stream_covers/") + hex + QStringLiteral(".png"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("x");
    png.close();
    const ReadingListScope stream = ReadingListScope::stream(3);
    const ReadingListScope local = ReadingListScope::local(false);
    struct Case {
        const char* name;
        ReadingListScope scope;
        QString key;
        std::optional<QString> path;
    };
    // A stream key must be 32 lower-case hex digits and its file must exist: the key of 32 f's has
    // the right shape but no file. A local id gives a path without such a check, as image/5.jpg is
    // never created here.
    const Case cases[] = {
        {"cached stream cover", stream, hex, png.fileName()},
        {"stream key climbing out", stream, QStringLiteral("../../x"), std::nullopt},
        {"upper-case hex", stream, hex.toUpper(), std::nullopt},
        {"stream key without a cover", stream, QStringLiteral("f").repeated(32), std::nullopt},
        {"local book id", local, QStringLiteral("5"), documents.path() + QStringLiteral("/image/5.jpg")},
        {"local key that is no id", local, QStringLiteral("../5"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadingListCard::coverPath(documents.path(), c.scope, c.key), c.path);
    }
}

TEST(ReadingListCard, RowsBecomeListsAndBadRowsAreRefused)
{
    // The count 2.9 is cut to 2. The primary key 3 moves to the front, its repeat and the empty
    // entry drop out, and the list stops at five, leaving out 10. The text "null" means no theme
    // colour.
    QVariantMap row{{"list_id", 4LL}, {"name", "L"}, {"created_at", "t"}, {"book_count", 2.9},
                    {"primary_cover_key", "3"}, {"cover_keys", "5,3,,7,8,9,10"}, {"theme_color", "null"}};
    const ReadingList list = ReadingList::fromMap(row);
    EXPECT_EQ(list.bookCount, 2);
    EXPECT_EQ(list.coverKeys, QStringList({"3", "5", "7", "8", "9"}));
    EXPECT_FALSE(list.themeColor.has_value());
    row.remove("name");
    EXPECT_THROW(ReadingList::fromMap(row), FormatError);
}
