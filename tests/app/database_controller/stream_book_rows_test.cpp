/*
 * Checks how the stored stream books react to rescans, metadata fetches, hand edits and row
 * queries, by running StreamOps operations on a database and reading the rows back. Each test
 * stores a starting state, passes operations to runTask, which returns their result or lets their
 * exception through, and compares columns afterwards. Three columns tie the tests together:
 * unique_id links a listing or a fetch to its row, while metadata_status and metadata_locked
 * decide which stored values may be replaced. Steps within a test build on earlier ones, so moving
 * one changes what later checks find.
 */
#include "tests/app/database_controller/stream_library_test_support.h"

#include <QSet>

namespace {

// Spans many chunks of five hundred keys and is no multiple of three, so the states are not
// equally frequent: 6666 ready, 6667 pending and 6667 failed.
constexpr int fixtureRows = 20000;

// k1 … k20000 on mount 1: every third "ready", then "pending", then "failed"; authors,
// progress, an open mode and every other row locked, as a user and earlier fetches left them.
void fillFixture(const std::function<void(const QString&)>& shell)
{
    // The recursion ends with i = 19999 yielding 20000. Values are derived from i so that a check
    // can work out what a row must hold from its key: k7 is pending (7 % 3 = 1), locked (7 % 2 =
    // 1), at 7 percent and was last read at 'cfi7'.
    shell(QStringLiteral(
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
              "INSERT INTO StreamBooks (unique_id, mount_id, name, author, remote_path, type, joinTime, metadata_status, "
              "readPercent, open_mode, metadata_locked, fileSize, lastRead) "
              "SELECT 'k' || i, 1, 'old' || i, 'author' || i, '/old/' || i || '.epub', 'epub', 'j', "
              "CASE i % 3 WHEN 0 THEN 'ready' WHEN 1 THEN 'pending' ELSE 'failed' END, i % 100, 'comic', i % 2, 10, "
              "'cfi' || i FROM n;")
              .arg(fixtureRows));
}

// The scan's view of k1 … k20000 (renamed, moved, new size, odd ones without a time)
// and 500 files it met for the first time.
QList<QVariantMap> rescan()
{
    QList<QVariantMap> rows;
    for (int i = 1; i <= fixtureRows + 500; ++i) {
        const bool known = i <= fixtureRows;
        StreamBook book;
        // Both prefixes are one letter long, so substr(unique_id, 2) in the checks gives the
        // number for k7 as well as for n20001.
        book.uniqueId = known ? QStringLiteral("k%1").arg(i) : QStringLiteral("n%1").arg(i);
        book.mountId = 1;
        book.name = QStringLiteral("new%1").arg(i);
        book.remotePath = QStringLiteral("/new/%1.cbz").arg(i);
        book.type = QStringLiteral("cbz");
        book.fileSize = 20;
        // The fixture stored 'j', so a rescan that overwrote the join time would fail the check of
        // the kept columns.
        book.joinTime = QStringLiteral("2024-2-2-0:0:0");
        book.lastSeenAt = QStringLiteral("scan2");
        book.metadataStatus = QStringLiteral("pending");
        QVariantMap map = book.toMap();
        map.insert(QStringLiteral("stream_book_id"), 999999); // dropped: the database assigns ids
        if (i % 2 == 0) {
            map.insert(QStringLiteral("modified_at"), i);
        } else {
            // Taken out rather than set to 0, so that one list mixes maps with and without this
            // column.
            map.remove(QStringLiteral("modified_at"));
        }
        rows.append(map);
    }
    return rows;
}

} // namespace

// Upserts 20,500 listed rows over 20,000 stored ones and checks the columns in groups: some follow
// the scan, name and type depend on the status, and the reader's own columns stay. The lock plays
// no part in this: k1 is pending and locked, yet it is counted among the rows that must take the
// new name.
TEST_F(StreamLibraryTest, ARescanRefreshesPlacesKeepsUserColumnsAndRenamesOnlyRowsNotReady)
{
    // fillFixture is a free function, so it gets the test class's shell member through this
    // lambda.
    fillFixture([this](const QString& text) { shell(text); });
    ASSERT_EQ(count("StreamBooks"), fixtureRows);
    runTask(StreamOps::upsertStreamBookPlaceholders(rescan()));

    EXPECT_EQ(count("StreamBooks"), fixtureRows + 500);
    EXPECT_EQ(count("StreamBooks WHERE last_seen_at = 'scan2' AND fileSize = 20 AND remote_path LIKE '/new/%'"),
              fixtureRows + 500)
        << "place, size and sighting always refreshed";
    // Integer division gives 6666, the number of multiples of three up to 20000; the last is
    // 19998.
    const qlonglong ready = fixtureRows / 3;
    EXPECT_EQ(count("StreamBooks WHERE metadata_status = 'ready' AND name LIKE 'old%' AND type = 'epub'"), ready)
        << "a ready row keeps its name and type";
    // The rows that are not ready plus the new ones: 20000 - 6666 + 500 = 13834.
    EXPECT_EQ(count("StreamBooks WHERE metadata_status = 'pending' AND name LIKE 'new%' AND type = 'cbz'"),
              fixtureRows - ready + 500)
        << "pending and failed rows take the listed name and type";
    EXPECT_EQ(count("StreamBooks WHERE metadata_status = 'failed'"), 0) << "failed goes back to pending";
    // The 500 new rows are left out by their prefix, since they had no earlier state to keep.
    EXPECT_EQ(count("StreamBooks WHERE unique_id LIKE 'k%' AND author = 'author' || substr(unique_id, 2) AND "
                    "readPercent = CAST(substr(unique_id, 2) AS INTEGER) % 100 AND open_mode = 'comic' AND "
                    "lastRead = 'cfi' || substr(unique_id, 2) AND "
                    "metadata_locked = CAST(substr(unique_id, 2) AS INTEGER) % 2 AND joinTime = 'j'"),
              fixtureRows)
        << "author, progress, open mode, lock and join time stay";
    // k8 must hold 8 and n20002 must hold 20002, while k7 and n20001 must hold 0. A NULL would not
    // equal 0, so such a row would be missing from the count.
    EXPECT_EQ(count("StreamBooks WHERE modified_at = CASE WHEN CAST(substr(unique_id, 2) AS INTEGER) % 2 = 0 "
                    "THEN CAST(substr(unique_id, 2) AS INTEGER) ELSE 0 END"),
              fixtureRows + 500)
        << "a listing without a time writes 0";
    EXPECT_EQ(count("StreamBooks WHERE stream_book_id = 999999"), 0);

    // A failing chunk undoes the whole list.
    QList<QVariantMap> broken = {placeholder("x1", 1).toMap(), placeholder("x2", 1).toMap()};
    // The bad column is in the second map, so x1 comes first and would be valid by itself. Finding
    // no x1 afterwards shows that its insert did not outlive the error.
    broken[1].insert(QStringLiteral("no_such_column"), 1);
    EXPECT_THROW(runTask(StreamOps::upsertStreamBookPlaceholders(broken)), std::exception);
    EXPECT_EQ(count("StreamBooks WHERE unique_id = 'x1'"), 0);
}

// Looks up long key lists that do not divide evenly into chunks. With 1001 wanted keys and the
// unknown one there are 1002 entries, so chunks of 500, 500 and 2. With 20000 wanted, "missing" is
// alone in the 41st chunk, which then finds no row at all.
TEST_F(StreamLibraryTest, KeyListsAreQueriedInChunksOfFiveHundredInInputOrder)
{
    fillFixture([this](const QString& text) { shell(text); });
    // An empty key list must give an empty result, not an error.
    EXPECT_TRUE(runTask(StreamOps::queryStreamBooksByUniqueIds({})).isEmpty());
    for (const int wanted : {1001, fixtureRows}) {
        SCOPED_TRACE(wanted);
        QStringList keys;
        for (int i = wanted; i >= 1; --i) { // backwards, so that chunk order shows
            keys.append(QStringLiteral("k%1").arg(i));
        }
        keys.append(QStringLiteral("missing"));
        const SqlRows rows = runTask(StreamOps::queryStreamBooksByUniqueIds(keys));
        // The unknown key adds no row. A short result ends the test here, before the loop below
        // indexes the first 500 rows.
        ASSERT_EQ(rows.size(), wanted);
        // For 1001 the first chunk runs from k1001 down to k502. The fixture was stored from k1
        // upwards, so a result in table order would start with k1 and fail. Only membership is
        // checked, which leaves the order inside a chunk open.
        const QSet<QString> firstChunk(keys.begin(), keys.begin() + 500);
        for (int r = 0; r < 500; ++r) {
            ASSERT_TRUE(firstChunk.contains(rows[r].value("unique_id").toString())) << r;
        }
    }
}

// Each case is one transition: a stored row or none, one operation, and the status, lock and name
// expected afterwards. Since the stored and fetched names differ, the name tells whether fetched
// columns were written. A failure and a rescan both leave a ready row alone, while a refetch takes
// even a locked ready row back to pending and drops its lock.
TEST_F(StreamLibraryTest, MetadataStatesMoveOnlyAsTheirOperationsAllow)
{
    // The last three values are the same operation, saveStreamBookMetadata, called with different
    // flags.
    enum class Op { rescan, markFailed, markPending, save, saveIfMissing, saveExisting };
    const struct Case {
        const char* name;
        const char* status; // none: no row before
        bool locked;
        Op op;
        const char* expectStatus; // none: still no row
        bool expectLocked;
        // Not looked at when expectStatus is null, as there is no row to compare then.
        bool expectFetchedName;
    } cases[] = {
        {"rescan of failed", "failed", false, Op::rescan, "pending", false, true},
        {"rescan of pending", "pending", false, Op::rescan, "pending", false, true},
        {"rescan of ready", "ready", true, Op::rescan, "ready", true, false},
        {"failure of pending", "pending", false, Op::markFailed, "failed", false, false},
        {"failure of failed", "failed", false, Op::markFailed, "failed", false, false},
        {"failure never touches ready", "ready", false, Op::markFailed, "ready", false, false},
        {"refetch unlocks", "ready", true, Op::markPending, "pending", false, false},
        {"refetch of failed", "failed", false, Op::markPending, "pending", false, false},
        {"save of pending", "pending", false, Op::save, "ready", false, true},
        {"save of failed", "failed", false, Op::save, "ready", false, true},
        {"save of ready", "ready", false, Op::save, "ready", false, true},
        {"save of locked", "ready", true, Op::save, "ready", true, false},
        {"only if missing, ready", "ready", false, Op::saveIfMissing, "ready", false, false},
        {"only if missing, pending", "pending", false, Op::saveIfMissing, "ready", false, true},
        {"save without a row", nullptr, false, Op::save, "ready", false, true},
        {"existing required, no row", nullptr, false, Op::saveExisting, nullptr, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A key per case, m1 to m16, keeps the cases from meeting each other's rows.
        const QString key = QStringLiteral("m%1").arg(++n);
        if (c.status) {
            StreamBook stored = placeholder(key, 1);
            stored.name = "stored";
            stored.metadataStatus = QString::fromLatin1(c.status);
            stored.metadataLocked = c.locked;
            insert(stored);
        }
        StreamBook fetched = placeholder(key, 1);
        fetched.name = "fetched";
        switch (c.op) {
        case Op::rescan:
            runTask(StreamOps::upsertStreamBookPlaceholders({fetched.toMap()}));
            break;
        case Op::markFailed:
            runTask(StreamOps::markStreamBookMetadataFailed(key));
            break;
        case Op::markPending:
            runTask(StreamOps::markStreamBookMetadataPending(key));
            break;
        case Op::save:
        case Op::saveIfMissing:
        case Op::saveExisting: {
            const auto id = runTask(StreamOps::saveStreamBookMetadata(fetched.toMap(), c.op == Op::saveIfMissing,
                                                                      c.op == Op::saveExisting));
            // An id is expected wherever the save wrote something. That includes the locked row:
            // its name stays, but it still counts as saved. No id is expected for saveIfMissing on
            // a ready row or for saveExisting without a row. c.status is read only for
            // saveIfMissing, and those cases have one.
            const bool wrote = c.expectStatus && !(c.op == Op::saveIfMissing && QLatin1String(c.status) == "ready");
            EXPECT_EQ(id.has_value(), wrote);
            break;
        }
        }
        const SqlRows rows = runTask(StreamOps::queryStreamBookByUniqueId(key));
        // Has to come before rows.front(), which must not be called on an empty list.
        if (!c.expectStatus) {
            EXPECT_TRUE(rows.isEmpty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1);
        const StreamBook after = StreamBook::fromMap(rows.front());
        EXPECT_EQ(after.metadataStatus, c.expectStatus);
        EXPECT_EQ(after.metadataLocked, c.expectLocked);
        EXPECT_EQ(after.name, c.expectFetchedName ? "fetched" : "stored");
    }
}

// Takes one book through a fetch while it is unlocked and another after a hand edit, then tries a
// pending book and a stale request. In a ready row an empty fetched value does not replace a
// stored author or description; in a locked row even a filled one does not. Path, size and time
// describe the file and follow the fetch.
TEST_F(StreamLibraryTest, FetchedMetadataRespectsHandEditsAndStoredValues)
{
    StreamBook stored = placeholder("b", 1);
    stored.metadataStatus = "ready";
    stored.author = "Stored Author";
    stored.describe = "Stored text";
    stored.filePassword = "secret";
    stored.readPercent = 40;
    const qint64 id = insert(stored);
    // The save is given no row id. It has to find the stored row through the shared unique_id "b"
    // and return that row's id.
    StreamBook fetched = placeholder("b", 1, "/moved/b.epub");
    fetched.name = "Fetched";
    fetched.fileSize = 77;
    fetched.md5 = "abc";
    fetched.modifiedAt = 123;
    fetched.filePassword = QString();

    // Ready, unlocked: the name is taken, empty author and description are not.
    ASSERT_EQ(runTask(StreamOps::saveStreamBookMetadata(fetched.toMap())), id);
    StreamBook after = StreamBook::fromMap(runTask(StreamOps::queryStreamBook(id)).front());
    EXPECT_EQ(after.name, "Fetched");
    EXPECT_EQ(after.author, "Stored Author");
    EXPECT_EQ(after.describe, "Stored text");
    EXPECT_EQ(after.filePassword, "secret") << "an empty password never wipes a stored one";
    EXPECT_EQ(after.remotePath, "/moved/b.epub");
    // 77 from the fetched size plus 123 from the fetched time.
    EXPECT_EQ(after.fileSize + after.modifiedAt, 200);
    EXPECT_EQ(after.md5, "abc");
    EXPECT_EQ(after.readPercent, 40) << "reading state is never written";

    // The user edits the book by hand, as the tile menu's editor saves it: locked.
    runTask(StreamOps::updateStreamBook(id, {{"name", "Mine"}, {"author", "Me"}, {"metadata_status", "ready"},
                                             {"metadata_locked", 1}}));
    // The map still carries the name "Fetched" from the first save, so the locked row now has to
    // refuse both a name and an author.
    fetched.author = "Fetched Author";
    fetched.filePassword = "new secret";
    fetched.fileSize = 88;
    runTask(StreamOps::saveStreamBookMetadata(fetched.toMap()));
    after = StreamBook::fromMap(runTask(StreamOps::queryStreamBook(id)).front());
    EXPECT_EQ(after.name, "Mine");
    EXPECT_EQ(after.author, "Me");
    EXPECT_EQ(after.fileSize, 88) << "the file's own columns still follow the fetch";
    // The lock does not cover the password: a filled one replaces the stored one, while the empty
    // one above did not.
    EXPECT_EQ(after.filePassword, "new secret");

    // A pending row takes an empty author.
    StreamBook pending = placeholder("p", 1);
    pending.author = "Guess";
    const qint64 pendingId = insert(pending);
    StreamBook empty = placeholder("p", 1);
    runTask(StreamOps::saveStreamBookMetadata(empty.toMap()));
    // The same empty author that a ready row refused above replaces "Guess" here, because the row
    // was still pending.
    EXPECT_EQ(StreamBook::fromMap(runTask(StreamOps::queryStreamBook(pendingId)).front()).author, "");

    // A request that went stale writes nothing.
    const auto stale = runTask(StreamOps::saveStreamBookMetadata(placeholder("q", 1).toMap(), false, false, [] { return false; }));
    // The last argument is a callable that the save asks whether the request still counts. When it
    // answers false, the caller gets no id.
    EXPECT_FALSE(stale.has_value());
    EXPECT_EQ(count("StreamBooks WHERE unique_id = 'q'"), 0);
}

// Saves the same fetched map twice, first with a snapshot taken before the user's change and then
// with a current one. The snapshot is how a save notices an edit that did not set the lock.
TEST_F(StreamLibraryTest, AFetchThatRanWhileTheUserEditedTheBookLeavesTheUsersName)
{
    StreamBook stored = placeholder("b", 1);
    stored.name = "Before";
    const qint64 id = insert(stored);
    // The fetch starts: it takes the book's association snapshot.
    const QVariantMap snapshot = runTask(StreamOps::streamMetadataAssociationSnapshot(QStringLiteral("b")));
    // Tag names are kept as JSON text, so a book without tags gives "[]" and not an empty value.
    EXPECT_EQ(snapshot.value("tags"), "[]");
    // Meanwhile the user tags the book (the row stays unlocked).
    const qint64 tag = runTask(StreamOps::insertStreamTag(1, "Mine"));
    runTask(StreamOps::addStreamBookTags({id}, {tag}));
    StreamBook fetched = placeholder("b", 1);
    fetched.name = "Fetched";
    fetched.author = "Fetched Author";
    fetched.fileSize = 5;
    ASSERT_EQ(runTask(StreamOps::saveStreamBookMetadata(fetched.toMap(), false, false, {}, snapshot)), id);
    const StreamBook after = StreamBook::fromMap(runTask(StreamOps::queryStreamBook(id)).front());
    // The snapshot says "[]" while the book now has a tag, so name and author are held back. The
    // size and the status still go through: the book becomes ready under its old name.
    EXPECT_EQ(after.name, "Before");
    EXPECT_EQ(after.author, "");
    EXPECT_EQ(after.fileSize, 5);
    EXPECT_EQ(after.metadataStatus, "ready");
    // With a snapshot that still holds, the fetched name is written.
    const QVariantMap current = runTask(StreamOps::streamMetadataAssociationSnapshot(QStringLiteral("b")));
    EXPECT_EQ(current.value("tags"), "[\"Mine\"]");
    runTask(StreamOps::saveStreamBookMetadata(fetched.toMap(), false, false, {}, current));
    EXPECT_EQ(StreamBook::fromMap(runTask(StreamOps::queryStreamBook(id)).front()).name, "Fetched");
}

TEST_F(StreamLibraryTest, RowQueriesFollowTheirConditionsAndOrder)
{
    // Each row rules out one wrong match for the prefix "/Comics/a_": b would match if "_" were a
    // wildcard, c if case were folded, and e if the mount were ignored. d holds a literal "%" for
    // the second query.
    const qint64 a = insert("a", 1, "/Comics/a_1.cbz");
    const qint64 b = insert("b", 1, "/Comics/ab1.cbz");
    insert("c", 1, "/comics/a_2.cbz");
    insert("d", 1, "/Comics/a%3.cbz");
    insert("e", 2, "/Comics/a_4.cbz");
    const auto keys = [](const SqlRows& rows) {
        QStringList out;
        for (const SqlRow& row : rows) {
            out.append(row.value("unique_id").toString());
        }
        // Sorted so that the checks using this helper do not depend on the order of the result.
        std::sort(out.begin(), out.end());
        return out;
    };
    // "Begins with" character for character: "_" and "%" are no wildcards, case counts.
    EXPECT_EQ(keys(runTask(StreamOps::queryStreamBooksByPathPrefix(1, "/Comics/a_"))), QStringList({"a"}));
    // As a LIKE pattern this would also have found a and b.
    EXPECT_EQ(keys(runTask(StreamOps::queryStreamBooksByPathPrefix(1, "/Comics/a%"))), QStringList({"d"}));
    EXPECT_EQ(keys(runTask(StreamOps::queryStreamBooksByPathPrefix(1, "/Comics/"))), QStringList({"a", "b", "d"}));

    // Starting at day 10 keeps two digits throughout, so text order is date order: r0 gets
    // 2024-01-10 and r11 gets 2024-01-21.
    for (int i = 0; i < 12; ++i) {
        const qint64 id = insert(QStringLiteral("r%1").arg(i), 3);
        runTask(StreamOps::updateStreamBook(id, {{"lastTime", QStringLiteral("2024-01-%1").arg(10 + i)}}));
    }
    insert("never", 3);
    // The 3 is the mount, not a limit. It holds thirteen books, twelve with a reading time, and
    // ten come back with the latest first.
    const SqlRows recent = runTask(StreamOps::queryRecentStreamBooks(3));
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.front().value("unique_id"), "r11");

    runTask(StreamOps::updateStreamBook(a, {{"author", " Ann"}}));
    // Found although the stored and the requested author differ in their outer spaces.
    EXPECT_EQ(keys(runTask(StreamOps::queryStreamBooksByAuthor(1, "  Ann  "))), QStringList({"a"}));

    // Open modes: one row keeps its place, a bulk change resets them.
    runTask(StreamOps::updateStreamBook(a, {{"lastRead", "cfi"}, {"readPercent", 30}, {"bookStyle", "{}"}}));
    runTask(StreamOps::updateStreamBook(b, {{"lastRead", "cfi"}, {"readPercent", 30}, {"bookStyle", "{}"}}));
    runTask(StreamOps::updateStreamBookOpenMode(a, "comic"));
    EXPECT_EQ(value(QStringLiteral("SELECT open_mode || lastRead || readPercent FROM StreamBooks WHERE stream_book_id = %1").arg(a)),
              "comiccfi30");
    // An empty list of changes must be accepted.
    runTask(StreamOps::updateStreamBookOpenModes({}));
    runTask(StreamOps::updateStreamBookOpenModes({{b, "pdf"}}));
    // Reads as "pdf", "null", "0" and "-". lastRead is reset to the text "null", not to SQL NULL,
    // which would turn the whole concatenation into NULL. bookStyle does become NULL and needs the
    // IFNULL to show.
    EXPECT_EQ(value(QStringLiteral("SELECT open_mode || lastRead || readPercent || IFNULL(bookStyle, '-') FROM StreamBooks "
                                   "WHERE stream_book_id = %1")
                        .arg(b)),
              "pdfnull0-");

    EXPECT_THROW(runTask(StreamOps::updateStreamBookUniqueId(a, "b")), std::exception) << "another row's key";
    // The refused change must leave the row usable, since the same row now gets a free key.
    runTask(StreamOps::updateStreamBookUniqueId(a, "a2"));
    EXPECT_EQ(runTask(StreamOps::queryStreamBookByUniqueId("a2")).size(), 1);
    EXPECT_FALSE(runTask(StreamOps::insertStreamBook(placeholder("b", 1).toMap())).has_value()) << "a known key is ignored";
}
