/*
 * Checks how a stored row turns into a StreamBook and back into a row map, and how book keys and
 * join stamps are built. The row tests start from requiredColumns(), override or add columns, and
 * read the result through fromMap, so a failure points at the columns a test touched. The last
 * test needs no row and calls the static helpers directly.
 */
#include "app/model/stream_book.h"

#include <gtest/gtest.h>

namespace {

// What every stored row has.
QVariantMap requiredColumns()
{
    // The optional columns are left out on purpose, which lets a test see their defaults. joinTime
    // has no zero padding, the form joinStamp also writes.
    return {{u"stream_book_id"_qs, 4LL}, {u"unique_id"_qs, u"k"_qs},  {u"mount_id"_qs, 2LL},
            {u"name"_qs, u"N"_qs},       {u"author"_qs, u""_qs},      {u"remote_path"_qs, u"/a.epub"_qs},
            {u"type"_qs, u"epub"_qs},    {u"joinTime"_qs, u"2024-1-1-0:0:0"_qs}};
}

} // namespace

TEST(StreamBookTest, MissingOrNullColumnsReadAsTheTableDefaults)
{
    // A key that is absent and a key that holds a null QVariant are different inputs to fromMap,
    // yet both must end in the same defaults, so the expectations run once for each.
    for (const bool asNull : {false, true}) {
        SCOPED_TRACE(asNull ? "null columns" : "missing columns");
        QVariantMap row = requiredColumns();
        if (asNull) {
            for (const char* column : {"readPercent", "readTime", "fileSize", "modified_at", "open_mode", "lastRead",
                                       "themeColor", "md5", "lastTime", "metadata_status", "describe", "finishedDate",
                                       "filePassword", "custom_cover_hash", "last_seen_at", "review", "rating",
                                       "metadata_locked", "readStatus", "bookStyle", "bookTextRules"}) {
                row.insert(QString::fromLatin1(column), QVariant());
            }
        }
        const StreamBook book = StreamBook::fromMap(row);
        EXPECT_EQ(book.readPercent + book.readTime + book.fileSize + book.modifiedAt, 0);
        EXPECT_EQ(book.openMode, "novel");
        EXPECT_EQ(book.lastRead, "null");
        EXPECT_EQ(book.themeColor, "null");
        EXPECT_EQ(book.md5, "null");
        EXPECT_EQ(book.lastTime, "000000");
        EXPECT_EQ(book.metadataStatus, "ready");
        EXPECT_EQ(book.readStatus, "unread");
        // The joined text is empty only if each part is. filePassword is dereferenced here, so it
        // has to hold an empty text even when its column is null, unlike bookStyle and
        // bookTextRules below, which stay without a value.
        EXPECT_EQ(book.describe + book.finishedDate + *book.filePassword + book.customCoverHash + book.lastSeenAt +
                      book.review,
                  "");
        EXPECT_EQ(book.rating, 0.0);
        EXPECT_FALSE(book.metadataLocked);
        EXPECT_FALSE(book.bookStyle.has_value());
        EXPECT_FALSE(book.bookTextRules.has_value());
        EXPECT_FALSE(book.hasCustomCover());
        // The default theme colour is the text "null", which is no colour, so the value falls back
        // to an opaque grey.
        EXPECT_EQ(book.themeColorValue(), 0xFF888888u);
    }
    // The lock is set by exactly 1. A stored 2 reads as unlocked, so this is not a test for
    // nonzero.
    const struct {
        QVariant stored;
        bool locked;
    } locks[] = {{0LL, false}, {2LL, false}, {QVariant(), false}, {1LL, true}};
    for (const auto& lock : locks) {
        QVariantMap row = requiredColumns();
        row.insert(u"metadata_locked"_qs, lock.stored);
        EXPECT_EQ(StreamBook::fromMap(row).metadataLocked, lock.locked) << lock.stored.toString().toStdString();
    }
    QVariantMap coloured = requiredColumns();
    coloured.insert(u"themeColor"_qs, u"0x80FF0010"_qs);
    coloured.insert(u"rating"_qs, 4LL);
    EXPECT_EQ(StreamBook::fromMap(coloured).themeColorValue(), 0x80FF0010u) << "alpha included";
    EXPECT_EQ(StreamBook::fromMap(coloured).rating, 4.0) << "an integer rating reads as a real";
}

TEST(StreamBookTest, ARowStoredWithoutNameOrTypeTakesThemFromItsFileName)
{
    // Name and type are filled independently from the part before and after the last dot: "Vol.
    // 2.CBZ" gives "Vol. 2" and the lower-cased "cbz", while "a.b.7z" keeps its stored name and
    // gains only a type. A suffix that is no book type, such as the "1" of "Vol.1", or an empty
    // stem, as in ".epub", leaves both empty.
    const struct {
        const char* path;
        const char* name;
        const char* type;
        const char* readName;
        const char* readType;
    } cases[] = {
        {"/books/Dune.epub", "", "", "Dune", "epub"},
        {"/books/Vol. 2.CBZ", "", "", "Vol. 2", "cbz"},
        {"/books/a.b.7z", "Kept", "", "Kept", "7z"},
        {"/books/novel.txt", "", "txt", "novel", "txt"},
        {"/books/named.pdf", "Named", "epub", "Named", "epub"}, // a stored type wins
        {"/books/Vol.1", "", "", "", ""},                        // a folder, not a book
        {"/books/notes.json", "", "", "", ""},
        {"/books/.epub", "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QVariantMap row = requiredColumns();
        row.insert(u"remote_path"_qs, QString::fromUtf8(c.path));
        row.insert(u"name"_qs, QString::fromUtf8(c.name));
        row.insert(u"type"_qs, QString::fromUtf8(c.type));
        const StreamBook book = StreamBook::fromMap(row);
        EXPECT_EQ(book.name, QString::fromUtf8(c.readName));
        EXPECT_EQ(book.type, QString::fromUtf8(c.readType));
    }
}

TEST(StreamBookTest, TheRowMapHasTheTablesColumnsInOrderWithoutTheId)
{
    QVariantMap row = requiredColumns();
    row.insert(u"metadata_locked"_qs, 1LL);
    row.insert(u"rating"_qs, 3LL);
    row.insert(u"bookStyle"_qs, u"{}"_qs);
    const StreamBook book = StreamBook::fromMap(row);
    QStringList columns;
    // Column order can be checked on toValues() alone, because a QVariantMap sorts its keys.
    for (const auto& [column, value] : book.toValues()) {
        columns.append(column);
    }
    EXPECT_EQ(columns, QStringList({"unique_id", "mount_id", "name", "author", "describe", "remote_path", "type",
                                    "open_mode", "readPercent", "lastRead", "lastTime", "readTime", "readStatus",
                                    "finishedDate", "themeColor", "fileSize", "joinTime", "md5", "bookStyle",
                                    "bookTextRules", "filePassword", "metadata_status", "metadata_locked",
                                    "custom_cover_hash", "last_seen_at", "modified_at", "rating", "review"}));
    const QVariantMap map = book.toMap();
    EXPECT_EQ(map.size(), 28);
    EXPECT_FALSE(map.contains(u"stream_book_id"_qs));
    EXPECT_EQ(map.value(u"metadata_locked"_qs), QVariant(1));
    EXPECT_EQ(map.value(u"rating"_qs).typeId(), QMetaType::Double);
    EXPECT_TRUE(map.value(u"bookTextRules"_qs).isNull()) << "none stays NULL";
    EXPECT_FALSE(map.value(u"describe"_qs).toString().isNull()) << "NOT NULL texts are never bound as NULL";
    QVariantMap back = map;
    // toMap() leaves the id out, so it is put back to make the row complete for fromMap.
    back.insert(u"stream_book_id"_qs, 4LL);
    EXPECT_EQ(StreamBook::fromMap(back).toMap(), map) << "a round trip keeps every column";
}

TEST(StreamBookTest, TheBookKeyIsTheMd5OfIdentityPathAndAccount)
{
    // The identity may itself contain the "|" that joins the three parts; it is hashed as it
    // stands.
    const QString key = StreamBook::generateUniqueId("https://dav.example|library:/comics/", "/a.cbz", "ann");
    EXPECT_EQ(key, StreamBook::md5Hash("https://dav.example|library:/comics/|/a.cbz|ann"));
    EXPECT_NE(key, StreamBook::generateUniqueId("https://dav.example|library:/novels/", "/a.cbz", "ann"))
        << "two libraries of one mount give the same path two keys";
    // This is the well-known MD5 of empty input, written in lower-case hex.
    EXPECT_EQ(StreamBook::md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(StreamBook::joinStamp(QDateTime(QDate(2026, 3, 5), QTime(7, 4, 9))), "2026-3-5-7:4:9");
}
