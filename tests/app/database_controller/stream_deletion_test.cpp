/*
 * Checks what disappears and what survives when stream books, folders, mounts or library
 * organisation are deleted, and how reader data and folder covers are stored and searched. Most
 * tests insert books, hang dependent rows on them, run one StreamOps deletion and count what is
 * left in the other tables. Reading logs need special care, as stream and local books share one
 * table and are told apart by book_type. The deletion tests also count
 * ReadingListOperations::changed, so the spy is created after the fixture and its count grows from
 * step to step.
 */
#include "app/database_controller/reading_list_operations.h"
#include "tests/app/database_controller/stream_library_test_support.h"

#include <QSignalSpy>

namespace {

// A bookmark, an annotation, page sizes and a reading log of book `id`.
void addDependents(qint64 id, const std::function<void(const QString&)>& sql)
{
    // One arg call fills every %1, so the four rows belong to the same book. The log is marked
    // 'stream', which keeps it apart from a local book with the same number.
    sql(QStringLiteral(
            "INSERT INTO StreamBookmarks (bookmark_cfi, stream_book_id, percent, title) VALUES ('cfi', %1, 0.5, 't');"
            "INSERT INTO StreamAnnotations (stream_book_id, cfi, type, color) VALUES (%1, 'cfi', 'highlight', 'red');"
            "INSERT INTO StreamDimensionCache (stream_book_id, dimensions) VALUES (%1, '{}');"
            "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
            "VALUES (%1, 'n', 'stream', 's', 'e', 60, 'd');")
            .arg(id));
}

} // namespace

TEST_F(StreamLibraryTest, DeletingByIdTakesDependentRowsAndReadingLogsAndRepairsCoversOnce)
{
    // 1,250 books on mount 1 through the shell; three of them in series S, two in R.
    shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1250) "
          "INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, joinTime) "
          "SELECT i, 'k' || i, 1, 'b' || i, '/b' || i, 'j' FROM n;"
          "INSERT INTO StreamSeries (series_id, library_id, series_name, cover_id) VALUES (1, 1, 'S', 1), (2, 1, 'R', 5),"
          " (3, 1, 'Q', 1210);"
          "INSERT INTO StreamBookSeries (stream_book_id, series_id, sort_order) VALUES (1, 1, 0), (1201, 1, 5), (1202, 1, 2),"
          " (5, 2, 0), (6, 2, 1), (1210, 3, 0), (7, 3, 1);"
          "INSERT INTO StreamTags (tag_id, library_id, tag_name) VALUES (1, 1, 't');"
          "INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (8, 1), (1203, 1);"
          "INSERT INTO StreamReadingLists (list_id, name, library_id, created_at) VALUES (1, 'L', 1, 'c');"
          "INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) VALUES (1, 8, 'a'), (1, 1203, 'a');"
          "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES"
          " (8, 'local twin', 'local', 's', 'e', 1, 'd'), (1204, 'kept', 'stream', 's', 'e', 1, 'd');");
    // Book 8 lies in the deleted range and shares its number with the "local twin" log, so a
    // deletion that ignored book_type would take that log too.
    addDependents(8, [this](const QString& text) { sql(text); });
    QSignalSpy told(&ReadingListOperations::instance(), &ReadingListOperations::changed);

    runTask(StreamOps::deleteStreamBooksByIds({}));
    EXPECT_EQ(told.count(), 0) << "an empty list does nothing at all";

    // Deletes 1 to 1200 and leaves 1201 to 1250, which are the 50 books counted below.
    QList<qint64> ids;
    for (qint64 i = 1; i <= 1200; ++i) {
        ids.append(i);
    }
    runTask(StreamOps::deleteStreamBooksByIds(ids));
    // One signal for the whole call, however many books it removed.
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(count("StreamBooks"), 50);
    // Of the members left, 1201 has sort order 5 and 1202 has 2. The sort order decides, not the
    // lower id.
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE series_id = 1"), 1202) << "the lowest sort order left";
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE series_id = 2"), 0) << "no member left";
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE series_id = 3"), 1210) << "a cover still a member stays";
    for (const char* table : {"StreamBookmarks", "StreamAnnotations", "StreamDimensionCache"}) {
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    }
    // Here and in the reading list the entry of book 8 goes and that of book 1203 stays.
    EXPECT_EQ(count("StreamBookTags"), 1);
    EXPECT_EQ(count("StreamReadingListBooks"), 1);
    // The log of book 8 is gone; the one of book 1204, which was not deleted, remains.
    EXPECT_EQ(count("ReadingLog WHERE book_type = 'stream'"), 1);
    EXPECT_EQ(count("ReadingLog WHERE book_type = 'local' AND book_id = 8"), 1) << "a local book's log with the same id stays";

    // The single deletion follows the same cover rule: without 1202, member 1201 is the one left.
    runTask(StreamOps::deleteStreamBook(1202));
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE series_id = 1"), 1201);
    EXPECT_EQ(told.count(), 2);
}

// Runs three wider deletions in turn, by folder, by mount and by library. The first two remove
// books and send one signal each; the third removes series, tags and groups but no book, and sends
// none.
TEST_F(StreamLibraryTest, FolderMountAndOrganisationDeletionsRemoveExactlyTheirRows)
{
    // a and d lie under /a_b/ on mount 1 and must go. b would match if "_" were a wildcard, c if
    // case were folded, and e is on mount 2.
    const qint64 inFolder = insert("a", 1, "/a_b/1.epub");
    insert("b", 1, "/axb/2.epub");
    insert("c", 1, "/A_b/3.epub");
    insert("d", 1, "/a_b/sub/4.epub");
    insert("e", 2, "/a_b/5.epub");
    // The series has a cover but no member row, so a cover repair would set cover_id to 0 and be
    // noticed below.
    sql(QStringLiteral("INSERT INTO StreamSeries (series_id, library_id, series_name, cover_id) VALUES (1, 1, 'S', %1)")
            .arg(inFolder));
    addDependents(inFolder, [this](const QString& text) { sql(text); });
    QSignalSpy told(&ReadingListOperations::instance(), &ReadingListOperations::changed);

    runTask(StreamOps::deleteStreamBooksByPathPrefix(1, "/a_b/"));
    QStringList left;
    for (const SqlRow& row : dbtest::rows(path(), "SELECT unique_id FROM StreamBooks ORDER BY unique_id")) {
        left.append(row.value("unique_id").toString());
    }
    EXPECT_EQ(left, QStringList({"b", "c", "e"})) << "no wildcard, no case folding, only this mount";
    EXPECT_EQ(count("ReadingLog"), 0);
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries"), inFolder) << "folder deletion repairs no cover";
    EXPECT_EQ(told.count(), 1);

    runTask(StreamOps::deleteStreamBooksByMount(1));
    // The book left is e, on mount 2.
    EXPECT_EQ(count("StreamBooks"), 1);
    EXPECT_EQ(told.count(), 2);

    const qint64 kept = insert("k", 3);
    addDependents(kept, [this](const QString& text) { sql(text); });
    const qint64 series = *runTask(StreamOps::insertStreamSeries(3, "S3", {kept}));
    const qint64 tag = runTask(StreamOps::insertStreamTag(3, "T3"));
    runTask(StreamOps::addStreamBookTags({kept}, {tag}));
    runTask(StreamOps::insertStreamTagGroup(3, "G3"));
    runTask(StreamOps::deleteStreamOrganizationByLibrary(3));
    EXPECT_TRUE(runTask(StreamOps::getStreamSeries(series)).isEmpty());
    // Counts cannot be negative, so a sum of 0 means that each of the four is 0.
    EXPECT_EQ(count("StreamTags WHERE library_id = 3") + count("StreamTagGroups") + count("StreamBookTags") +
                  count("StreamBookSeries"),
              0);
    // One book, one bookmark, one annotation and one log make 4.
    EXPECT_EQ(count("StreamBooks WHERE unique_id = 'k'") + count("StreamBookmarks") + count("StreamAnnotations") +
                  count("ReadingLog"),
              4)
        << "the books keep their notes and logs";
    EXPECT_EQ(told.count(), 2) << "reading lists are not told of an organisation";
}

// Plays the end of a scan: the file's new row is already stored, and the old row is about to be
// removed because its key was not seen. If the two are taken for the same file, reading state,
// notes, tags, series place and logs pass to the new row; otherwise they go with the old one.
TEST_F(StreamLibraryTest, AFileMovedOnTheServerKeepsItsReadingStateThroughTheScan)
{
    // The md5 text "null" means that no hash is known. Two equal hashes decide for a move even if
    // size and time differ, and two different ones decide against it even if both agree. Without
    // hashes, size and time must both match, and a time of 0 counts as unknown and matches
    // nothing.
    const struct {
        const char* name;
        qint64 oldSize, oldTime;
        const char* oldMd5;
        qint64 newSize, newTime;
        const char* newMd5;
        bool moved;
    } cases[] = {
        {"same size and time", 100, 5000, "null", 100, 5000, "null", true},
        {"same md5", 100, 5000, "m1", 300, 9000, "m1", true},
        {"different md5", 100, 5000, "m1", 100, 5000, "m2", false},
        {"no time known", 100, 0, "null", 100, 0, "null", false},
        {"other size", 100, 5000, "null", 101, 5000, "null", false},
    };
    qint64 mount = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mount per case, 11 to 15, keeps a book from being matched with a row of another case.
        ++mount;
        const QString oldKey = QStringLiteral("old%1").arg(mount);
        const QString newKey = QStringLiteral("new%1").arg(mount);
        StreamBook old = placeholder(oldKey, mount, "/old.epub");
        old.fileSize = c.oldSize;
        old.modifiedAt = c.oldTime;
        old.md5 = QString::fromLatin1(c.oldMd5);
        old.readPercent = 55;
        old.lastRead = "epubcfi(/6/4)";
        old.lastTime = "2024-5-5-5:5:5";
        const qint64 oldId = insert(old);
        addDependents(oldId, [this](const QString& text) { sql(text); });
        const qint64 series = *runTask(StreamOps::insertStreamSeries(mount, "S", {oldId}));
        const qint64 tag = runTask(StreamOps::insertStreamTag(mount, "T"));
        runTask(StreamOps::addStreamBookTags({oldId}, {tag}));
        StreamBook arrived = placeholder(newKey, mount, "/moved/old.epub");
        arrived.fileSize = c.newSize;
        arrived.modifiedAt = c.newTime;
        arrived.md5 = QString::fromLatin1(c.newMd5);
        const qint64 newId = insert(arrived);
        // This key goes into neither list below, like a book stored while the scan was running.
        const qint64 untouched = insert(QStringLiteral("appeared%1").arg(mount), mount);

        // The arguments are the mount, the keys the scan saw and the keys held before it. Books
        // held but not seen are removed, and their old rows are returned.
        const SqlRows removed = runTask(StreamOps::deleteStreamBooksNotSeen(mount, {newKey}, {oldKey}));
        ASSERT_EQ(removed.size(), 1);
        EXPECT_EQ(removed.front().value("unique_id"), oldKey);
        EXPECT_EQ(removed.front().value("stream_book_id"), oldId);
        EXPECT_TRUE(runTask(StreamOps::queryStreamBook(oldId)).isEmpty());
        EXPECT_EQ(runTask(StreamOps::queryStreamBook(untouched)).size(), 1) << "not held before the scan: stays";

        const StreamBook now = StreamBook::fromMap(runTask(StreamOps::queryStreamBook(newId)).front());
        EXPECT_EQ(now.readPercent, c.moved ? 55 : 0);
        // "null" is the stored text of a book that has not been read.
        EXPECT_EQ(now.lastRead, c.moved ? "epubcfi(/6/4)" : "null");
        EXPECT_EQ(now.remotePath, "/moved/old.epub");
        // The old book had exactly one row in each of the tables below, so the new one has either
        // one or none.
        const int kept = c.moved ? 1 : 0;
        for (const char* table : {"StreamBookmarks", "StreamAnnotations", "StreamDimensionCache", "StreamBookTags",
                                  "StreamBookSeries"}) {
            EXPECT_EQ(count(QStringLiteral("%1 WHERE stream_book_id = %2").arg(QString::fromLatin1(table)).arg(newId)), kept)
                << table;
        }
        EXPECT_EQ(count(QStringLiteral("ReadingLog WHERE book_type = 'stream' AND book_id = %1").arg(newId)), kept);
        EXPECT_EQ(count(QStringLiteral("ReadingLog WHERE book_id = %1").arg(oldId)), 0);
        // The series had the old book as its cover. After a move the cover is the new row;
        // otherwise the series is empty and the cover is 0.
        EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("cover_id"), c.moved ? newId : 0);
    }

    // A scan that saw everything it held removes nothing.
    const qint64 still = insert("still", 99);
    EXPECT_TRUE(runTask(StreamOps::deleteStreamBooksNotSeen(99, {"still"}, {"still"})).isEmpty());
    EXPECT_EQ(runTask(StreamOps::queryStreamBook(still)).size(), 1);
}

// Covers the small stores around a book: bookmarks, annotations, page sizes and folder covers.
// They differ in what a second write does: it replaces a bookmark at the same place, the page
// sizes and a folder cover, but adds another annotation.
TEST_F(StreamLibraryTest, ReaderDataIsKeptPerBookAndFolderCoversPerMount)
{
    const qint64 a = insert("a", 1);
    const qint64 b = insert("b", 1);
    runTask(StreamOps::insertStreamBookmark("cfi", a, "first", "t1", 0.1));
    runTask(StreamOps::insertStreamBookmark("cfi", a, "second", "t2", 0.2));
    runTask(StreamOps::insertStreamBookmark("cfi", b, "", "t", 0.3));
    const SqlRows marks = runTask(StreamOps::queryStreamBookmarks(a));
    ASSERT_EQ(marks.size(), 1) << "one bookmark per place of a book";
    EXPECT_EQ(marks.front().value("describe"), "second");
    EXPECT_EQ(runTask(StreamOps::queryStreamBookmarks(b)).size(), 1);
    runTask(StreamOps::deleteStreamBookmark(a, "cfi"));
    EXPECT_TRUE(runTask(StreamOps::queryStreamBookmarks(a)).isEmpty());
    EXPECT_THROW(runTask(StreamOps::insertStreamBookmark("cfi", 999, "", "t", 0)), std::exception) << "no such book";

    const qint64 note = runTask(StreamOps::insertStreamAnnotation(a, "c1", "highlight", "red", "d", 12.5, "n", "t"));
    runTask(StreamOps::insertStreamAnnotation(a, "c1", "underline", "blue", "", 12.5, "", ""));
    // Unlike bookmarks, two annotations may share a place.
    EXPECT_EQ(runTask(StreamOps::queryStreamAnnotationByCfi(a, "c1")).size(), 2);
    // Sets a fixed, old creation time, so that an update touching it would show.
    sql(QStringLiteral("UPDATE StreamAnnotations SET createTime = '2020-01-01' WHERE annotation_id = %1").arg(note));
    runTask(StreamOps::updateStreamAnnotation(note, "wavy", "green", "d2", "n2"));
    const SqlRow updated = runTask(StreamOps::queryStreamAnnotations(a)).front();
    // Reads as type "wavy", note "n2", creation time "2020-01-01" and title "t": the first two are
    // new, the last two unchanged.
    EXPECT_EQ(updated.value("type").toString() + updated.value("note").toString() + updated.value("createTime").toString() +
                  updated.value("title").toString(),
              "wavyn22020-01-01t");
    runTask(StreamOps::deleteStreamAnnotation(note));
    EXPECT_EQ(runTask(StreamOps::queryStreamAnnotations(a)).size(), 1);

    // Before the first save there is no value at all, rather than an empty text.
    EXPECT_FALSE(runTask(StreamOps::loadStreamDimensions(a)).has_value());
    runTask(StreamOps::saveStreamDimensions(a, R"({"comic":{}})"));
    runTask(StreamOps::saveStreamDimensions(a, R"({"comic":{},"pdf":{}})"));
    EXPECT_EQ(runTask(StreamOps::loadStreamDimensions(a)), R"({"comic":{},"pdf":{}})");

    runTask(StreamOps::upsertStreamFolderCover("f1", 1, QString("a"), QString("jpg"), true));
    runTask(StreamOps::upsertStreamFolderCover("f2", 1, std::nullopt, QString("png"), false, true));
    runTask(StreamOps::upsertStreamFolderCover("f3", 2, QString("x"), QString("jpg")));
    // Writing f1 again without book and extension clears both and also resets the manual flag,
    // instead of adding a second row for the folder.
    runTask(StreamOps::upsertStreamFolderCover("f1", 1, std::nullopt, std::nullopt));
    const SqlRows covers = runTask(StreamOps::queryStreamFolderCoversByMount(1));
    ASSERT_EQ(covers.size(), 2);
    EXPECT_EQ(value("SELECT IFNULL(book_unique_id, '-') || IFNULL(cover_ext, '-') || is_manual FROM StreamFolderCovers "
                    "WHERE folder_unique_id = 'f1'"),
              "--0")
        << "searched, no cover";
    EXPECT_EQ(value("SELECT is_standalone FROM StreamFolderCovers WHERE folder_unique_id = 'f2'"), 1);
    // f1 no longer names a book, so f4 is the one cover of book a that the count below finds.
    runTask(StreamOps::upsertStreamFolderCover("f4", 1, QString("a"), QString("jpg")));
    runTask(StreamOps::deleteStreamBook(a));
    EXPECT_EQ(count("StreamFolderCovers WHERE book_unique_id = 'a'"), 1) << "a folder cover outlives its book";
    runTask(StreamOps::deleteStreamFolderCover("f2"));
    runTask(StreamOps::deleteStreamFolderCoversByMount(1));
    // f2 was deleted by key, f1 and f4 with mount 1; f3 on mount 2 is left.
    EXPECT_EQ(count("StreamFolderCovers"), 1);
}

// First checks how a path is split into its folders, then searches folders over the same paths
// stored as books. Since the paths are stored as written, the search has to clean them up itself.
TEST_F(StreamLibraryTest, FolderSearchFindsEachFolderOnceByItsOwnName)
{
    // Backslashes count as slashes, repeated separators as one, outer spaces are dropped and a
    // missing leading slash is added. The last part is a file name and no folder, unless the path
    // ends in a slash as with Pics.
    const struct {
        const char* path;
        QStringList folders;
    } paths[] = {
        {"/Comics/Series A/Vol 1.cbz", {"/Comics/", "/Comics/Series A/"}},
        {"Comics\\\\Series A\\Vol 2.cbz", {"/Comics/", "/Comics/Series A/"}},
        {" //Comics//Series A//Vol 3.cbz ", {"/Comics/", "/Comics/Series A/"}},
        {"/Comics/Pics/", {"/Comics/", "/Comics/Pics/"}},
        {"/root.epub", {}},
        {"/", {}},
        {"", {}},
    };
    for (const auto& p : paths) {
        EXPECT_EQ(StreamOps::streamFolderPaths(QString::fromUtf8(p.path)), p.folders) << p.path;
        insert(QString::fromUtf8(p.path).trimmed() + "key", 1, QString::fromUtf8(p.path));
    }
    insert("cyr", 1, QString::fromUtf8("/КНИГИ/Том.fb2"));
    // Four books lie under /Comics/, yet it is listed once. "/Comics/Series A/" contains the word
    // in its path but not in its own name.
    EXPECT_EQ(runTask(StreamOps::searchStreamFolders(1, "comics")), QStringList({"/Comics/"})) << "own name only, once";
    // An empty search lists every folder, in the order the books brought them in: sorted by name,
    // Pics would come before Series A.
    EXPECT_EQ(runTask(StreamOps::searchStreamFolders(1, "")),
              QStringList({"/Comics/", "/Comics/Series A/", "/Comics/Pics/", QString::fromUtf8("/КНИГИ/")}));
    // SQLite's own lower() and LIKE fold ASCII letters only by default, which would not match
    // these names.
    EXPECT_EQ(runTask(StreamOps::searchStreamFolders(1, QString::fromUtf8("книги"))), QStringList({QString::fromUtf8("/КНИГИ/")}))
        << "case folded beyond ASCII";
}
