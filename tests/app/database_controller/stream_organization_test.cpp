/*
 * Runs the tag, series and tag group operations of the stream library against a real SQLite file
 * and checks the rows they leave. Each test inserts books into library 1, and where needed library
 * 2, calls the operations one after another through runTask, and reads back with another operation
 * or with plain SQL. The steps of a test build on each other, so moving or removing a call changes
 * what the later checks see. Two helpers reduce a book to its tag names and its series name, which
 * keeps most row ids out of the checks.
 */
#include "tests/app/database_controller/stream_library_test_support.h"

namespace {

// Sorted, so the order in which the query returns rows does not matter. Capitals sort before small
// letters, which puts "Sci-Fi" before "sci-fi" in an expected list.
QStringList tagNamesOf(qint64 bookId)
{
    QStringList names;
    for (const SqlRow& row : runTask(StreamOps::getStreamTagsByBookId(bookId))) {
        names.append(row.value("tag_name").toString());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A book without a series gives a null string, which compares equal to "".
QString seriesOf(qint64 bookId)
{
    const SqlRows rows = runTask(StreamOps::getStreamSeriesByBookId(bookId));
    return rows.isEmpty() ? QString() : rows.front().value("series_name").toString();
}

} // namespace

TEST_F(StreamLibraryTest, FetchedTagsAndSeriesJoinTheBooksLibraryAndMoveItsCovers)
{
    const qint64 b1 = insert("b1", 1);
    const qint64 b2 = insert("b2", 1);
    const qint64 c1 = insert("c1", 2);
    // The book id is 0 here, so the key "b1" alone names the book. Of the five tags, the first
    // trims to the second, the third differs in case and the last two are blank, which leaves two.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, 0, std::nullopt, std::nullopt, {},
                                                           {" Sci-Fi ", "Sci-Fi", "sci-fi", "", "  "}, "b1"));
    EXPECT_EQ(tagNamesOf(b1), QStringList({"Sci-Fi", "sci-fi"})) << "trimmed, repeats dropped, case kept apart";

    runTask(StreamOps::applyStreamBookMetadataAssociations(1, 0, 2.0, QString("  Saga "), {}, {}, "b1"));
    runTask(StreamOps::applyStreamBookMetadataAssociations(2, 0, std::nullopt, QString("Saga"), {}, {}, "c1"));
    EXPECT_EQ(seriesOf(b1), "Saga");
    EXPECT_EQ(seriesOf(c1), "Saga");
    EXPECT_EQ(count("StreamSeries WHERE series_name = 'Saga'"), 2) << "one series per library";
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE library_id = 1"), b1) << "a new series' cover is its book";
    EXPECT_EQ(value(QStringLiteral("SELECT seriesIndex FROM StreamBookSeries WHERE stream_book_id = %1").arg(b1)), 2.0);

    // b2 joins Saga, then b1's metadata names another series: b1 leaves, Saga's cover moves.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, 0, std::nullopt, QString("Saga"), {}, {}, "b2"));
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE library_id = 1 AND series_name = 'Saga'"), b1)
        << "an existing series keeps its cover";
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, 0, std::nullopt, QString("Other"), {}, {}, "b1"));
    EXPECT_EQ(seriesOf(b1), "Other");
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE library_id = 1 AND series_name = 'Saga'"), b2);
    EXPECT_EQ(value("SELECT cover_id FROM StreamSeries WHERE series_name = 'Other'"), b1);
    // Library 1 now has Saga with b2 and Other with b1, while the Saga of library 2 is left out.
    // Both series hold one book, so the count check below does not depend on their order. The size
    // must be asserted first, or the index could run past the end.
    const SqlRows series = runTask(StreamOps::queryStreamSeries(1));
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0].value("book_count"), 1);

    // A stale request writes nothing; an unknown key in this library neither.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, b2, std::nullopt, QString("Third"), [] { return false; },
                                                           {"T"}, "b2"));
    // c1 exists and its id is right, but it belongs to library 2, so a request for library 1 must
    // not find it. The count below covers this call and the stale one together.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, c1, std::nullopt, QString("Third"), {}, {"T"}, "c1"));
    EXPECT_EQ(count("StreamSeries WHERE series_name = 'Third'"), 0);
}

TEST_F(StreamLibraryTest, AnExpectedSnapshotKeepsWhatTheUserChangedDuringTheFetch)
{
    const qint64 book = insert("b", 1);
    // Taken before the user's tag is added, so it records a book without tags and without a
    // series.
    const QVariantMap before = runTask(StreamOps::streamMetadataAssociationSnapshot(QStringLiteral("b")));
    const qint64 mine = runTask(StreamOps::insertStreamTag(1, "Mine"));
    runTask(StreamOps::addStreamBookTags({book}, {mine}));
    // The snapshot is compared part by part. The tags now differ from it, so the fetched ones are
    // held back; the series is still as recorded, so the fetched one is written.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, book, std::nullopt, QString("Fetched Series"), {},
                                                           {"Fetched"}, "b", before));
    EXPECT_EQ(tagNamesOf(book), QStringList({"Mine"})) << "the user's tags stay, the fetched ones are not added";
    EXPECT_EQ(seriesOf(book), "Fetched Series") << "the unchanged series part still applies";

    const QVariantMap noRow = runTask(StreamOps::streamMetadataAssociationSnapshot(QStringLiteral("unknown")));
    EXPECT_TRUE(noRow.isEmpty());
    // An empty snapshot is not the same as leaving the argument out: the calls without one write
    // their data, while this one must leave both tags and series alone.
    runTask(StreamOps::applyStreamBookMetadataAssociations(1, book, std::nullopt, QString("Later"), {}, {"Later"}, "b", noRow));
    EXPECT_EQ(tagNamesOf(book), QStringList({"Mine"}));
    EXPECT_EQ(seriesOf(book), "Fetched Series");
}

TEST_F(StreamLibraryTest, SeriesTagSettingsReachTheirBooks)
{
    const qint64 b1 = insert("b1", 1);
    const qint64 b2 = insert("b2", 1);
    const qint64 t3 = runTask(StreamOps::insertStreamTag(1, "three"));
    const qint64 t5 = runTask(StreamOps::insertStreamTag(1, "five"));
    // Gives an id that once was a tag and no longer is. No tag is inserted after this, so the id
    // cannot come to name another one.
    const qint64 gone = runTask(StreamOps::insertStreamTag(1, "gone"));
    runTask(StreamOps::deleteStreamTag(gone));
    const qint64 series = *runTask(StreamOps::insertStreamSeries(1, "S", {}));

    // Storing the settings drops the repeated id but keeps the deleted one; removing dead ids is
    // left to the cleaning call that follows.
    runTask(StreamOps::updateStreamSeriesTagSettings(series, {t3, t3, gone}, true, false));
    EXPECT_EQ(value("SELECT series_tag_ids FROM StreamSeries"), QStringLiteral("[%1,%2]").arg(t3).arg(gone));
    EXPECT_EQ(runTask(StreamOps::cleanStreamSeriesTagIds(series, 1, {t3, t3, gone})), (QList<qint64>{t3}));
    EXPECT_EQ(value("SELECT series_tag_ids FROM StreamSeries"), QStringLiteral("[%1]").arg(t3)) << "the cleaned list is stored";
    // The marker text is no id list, so any write by the cleaning would replace it. Both ids
    // passed next are live and distinct, so there is nothing to clean and the marker survives.
    sql("UPDATE StreamSeries SET series_tag_ids = 'kept'");
    EXPECT_EQ(runTask(StreamOps::cleanStreamSeriesTagIds(series, 1, {t3, t5})), (QList<qint64>{t3, t5}));
    EXPECT_EQ(value("SELECT series_tag_ids FROM StreamSeries"), "kept") << "an unchanged list writes nothing";

    // Joining an auto-tag series gives its tags; an overriding one with none strips all.
    runTask(StreamOps::updateStreamSeriesTagSettings(series, {t3}, true, false));
    // Given before b1 joins, to show that joining adds "three" beside the tags a book already has
    // while the series does not override.
    runTask(StreamOps::addStreamBookTags({b1}, {t5}));
    runTask(StreamOps::setStreamBooksSeries(series, {b1}));
    EXPECT_EQ(tagNamesOf(b1), QStringList({"five", "three"}));
    // The list is not empty, but its one id is dead, so the overriding series has no usable tag.
    runTask(StreamOps::updateStreamSeriesTagSettings(series, {gone}, true, true));
    runTask(StreamOps::setStreamBooksSeries(series, {b2}));
    // Added after b2 joined, so that the override has something to strip from this book too.
    runTask(StreamOps::addStreamBookTags({b2}, {t5}));
    runTask(StreamOps::applyStreamSeriesAutoTagsToBooks(series, {b1, b2}));
    EXPECT_TRUE(tagNamesOf(b1).isEmpty());
    EXPECT_TRUE(tagNamesOf(b2).isEmpty());
    runTask(StreamOps::updateStreamSeriesTagSettings(series, {}, false, false));
    // The third argument lists tags to add, the fourth tags to remove. Auto tagging is off by now,
    // yet the change still reaches the series' books, and the repeated id gives one link.
    runTask(StreamOps::applyStreamSeriesTagDiffToBooks(series, {t3, t3}, {}));
    EXPECT_EQ(tagNamesOf(b1), QStringList({"three"}));
    // b2 got "three" from the call before, so finding only "five" on it shows both halves of the
    // change.
    runTask(StreamOps::applyStreamSeriesTagDiffToBooks(series, {t5}, {t3}));
    EXPECT_EQ(tagNamesOf(b2), QStringList({"five"}));
}

TEST_F(StreamLibraryTest, SeriesTagsAndGroupsKeepTheirNamesPerLibrary)
{
    const qint64 b1 = insert("b1", 1);
    const qint64 b2 = insert("b2", 1);
    const qint64 b3 = insert("b3", 1);
    const qint64 other = insert("o1", 2);

    EXPECT_EQ(value(QStringLiteral("SELECT cover_id FROM StreamSeries WHERE series_id = %1")
                        .arg(*runTask(StreamOps::insertStreamSeries(1, "Empty", {})))),
              0);
    // The cover is the first book of the list given, not the one inserted first: b2 leads here
    // although b1 is older.
    const qint64 series = *runTask(StreamOps::insertStreamSeries(1, "S", {b2, b1}));
    EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("cover_id"), b2);
    EXPECT_THROW(runTask(StreamOps::insertStreamSeries(1, "S", {b3})), std::exception);
    EXPECT_EQ(count("StreamSeries WHERE series_name = 'S'"), 1);
    EXPECT_EQ(seriesOf(b3), "") << "a refused series links nothing";
    EXPECT_TRUE(runTask(StreamOps::insertStreamSeries(2, "S", {other})).has_value());
    // The series row must not outlast the refused book, so the count of T stays 0.
    EXPECT_THROW(runTask(StreamOps::insertStreamSeries(2, "T", {b3})), std::exception) << "a book of another library";
    EXPECT_EQ(count("StreamSeries WHERE series_name = 'T'"), 0);

    runTask(StreamOps::setStreamSeriesCover(series, b3));
    EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("cover_id"), b2) << "not a member";
    // b2 is the cover, so its removal passes the cover to the remaining member b1; when that
    // leaves too, the cover falls back to 0.
    runTask(StreamOps::removeStreamBookFromSeries(series, b2));
    EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("cover_id"), b1);
    runTask(StreamOps::removeStreamBookFromSeries(series, b1));
    EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("cover_id"), 0);
    runTask(StreamOps::updateStreamSeriesSortMethod(series, "name", "false"));
    EXPECT_EQ(runTask(StreamOps::getStreamSeries(series)).front().value("sort_method"), "name");

    const qint64 t1 = runTask(StreamOps::insertStreamTag(1, "one"));
    const qint64 t2 = runTask(StreamOps::insertStreamTag(1, "two"));
    EXPECT_THROW(runTask(StreamOps::insertStreamTag(1, "one")), std::exception);
    const qint64 foreign = runTask(StreamOps::insertStreamTag(2, "one"));
    runTask(StreamOps::addStreamBookTags({b1}, {t1}));
    runTask(StreamOps::addStreamBookTags({b1, b2, b3}, {t1, t2}));
    EXPECT_EQ(count("StreamBookTags"), 6) << "three books, two tags, the existing link kept";
    // Written by plain SQL to make a link across libraries. The foreign tag is also named "one",
    // so if it were counted the list would read one, one, two.
    sql(QStringLiteral("INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (%1, %2)").arg(b1).arg(foreign));
    EXPECT_EQ(tagNamesOf(b1), QStringList({"one", "two"})) << "only the book's own library";
    runTask(StreamOps::deleteStreamBookTag(b1, t2));
    EXPECT_EQ(tagNamesOf(b1), QStringList({"one"}));

    // A rename to a taken name returns false and leaves the tag as it was, whereas inserting a
    // taken name throws.
    EXPECT_FALSE(runTask(StreamOps::updateStreamTag(t2, "red", "", 0, "one")));
    EXPECT_EQ(runTask(StreamOps::queryStreamTags(1))[1].value("tag_name"), "two");
    EXPECT_TRUE(runTask(StreamOps::insertStreamTagGroup(1, "G")));
    EXPECT_FALSE(runTask(StreamOps::insertStreamTagGroup(1, "G")));
    EXPECT_TRUE(runTask(StreamOps::insertStreamTagGroup(2, "G")));
    const qint64 group = runTask(StreamOps::queryStreamTagGroups(1)).front().value("group_id").toLongLong();
    // Keeping its own name is no clash, so this update goes through and puts the tag into the
    // group. Deleting the group then resets the tag's group to 0 and keeps the tag.
    EXPECT_TRUE(runTask(StreamOps::updateStreamTag(t2, "red", "d", group, "two")));
    runTask(StreamOps::deleteStreamTagGroup(group));
    EXPECT_EQ(runTask(StreamOps::queryStreamTags(1))[1].value("group_id"), 0);
    EXPECT_TRUE(runTask(StreamOps::queryStreamTagGroups(1)).isEmpty());

    runTask(StreamOps::deleteStreamSeries(series));
    EXPECT_EQ(count("StreamBooks WHERE mount_id = 1"), 3) << "the books stay";
}
