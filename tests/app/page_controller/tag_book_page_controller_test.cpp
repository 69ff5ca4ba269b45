/*
 * Drives the tag page controller through its three kinds of source: the local library, a flat
 * mount and a book server. Tests seed rows, settings and a selected mount first, then await a load
 * or an edit and read the controller's public state, since a load sees just what was stored before
 * it. Most tests share one lazily created controller, so its selection and loaded source carry
 * over from step to step. Where the order of answers matters, a scripted server holds each listing
 * until the test completes it; one test goes through real HTTP requests instead.
 */
#include "tests/app/page_controller/library_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "platform/controller_registry.h"
#include "platform/shared_future.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <QCoreApplication>

#include <functional>

namespace {

// A book server whose tag listings answer only when the test says so, in any order.
class ScriptedBookServer : public StreamBookController {
public:
    // Must be set before the tags are loaded, because loadKomgaTags reads it at the call.
    QStringList tagNames;
    // One entry per listing request in call order, with the prefix "books:" or "series:" telling
    // which of the two listings was wanted.
    QStringList asked;
    // Runs parallel to asked: answers[i] belongs to asked[i], and that request stays suspended
    // until its completer is completed.
    QList<Completer<QList<CloudFileInfo>>> answers;

    // Tag names come back without waiting for the test, so initData can finish while the listings
    // of a single tag are still held open.
    QCoro::Task<QStringList> loadKomgaTags() override
    {
        QStringList names = tagNames;
        co_return names;
    }
    QCoro::Task<QList<CloudFileInfo>> loadKomgaTagBooks(QString tagName) override
    {
        co_return co_await nextAnswer(QStringLiteral("books:") + tagName);
    }
    QCoro::Task<QList<CloudFileInfo>> loadKomgaTagSeries(QString tagName) override
    {
        co_return co_await nextAnswer(QStringLiteral("series:") + tagName);
    }

private:
    // Records the request and appends its completer in one step, which keeps both lists at
    // matching indexes. A test has to wait until the list has grown before it completes an entry:
    // the second request, for example, can be answered through answers[1] only once the size is 2.
    SharedFuture<QList<CloudFileInfo>> nextAnswer(const QString& what)
    {
        asked.append(what);
        answers.append(Completer<QList<CloudFileInfo>>());
        return answers.back().future();
    }
};

// Sets just the name and path, so "b" gets the path "/b" and the modification time keeps its
// default. The test that expects the server's order to be kept relies on that missing time.
CloudFileInfo file(const QString& name)
{
    CloudFileInfo info;
    info.name = name;
    info.path = u"/"_qs + name;
    return info;
}

// Keeps the order of the list, so a comparison checks the sequence as well as the content.
QStringList fileNames(const QList<CloudFileInfo>& files)
{
    QStringList out;
    for (const CloudFileInfo& f : files) {
        out << f.name;
    }
    return out;
}

// A map without "tag_name" adds an empty string instead of being skipped, so a malformed tag still
// shows up in a comparison.
QStringList tagNames(const QList<QVariantMap>& tags)
{
    QStringList out;
    for (const QVariantMap& tag : tags) {
        out << tag.value(u"tag_name"_qs).toString();
    }
    return out;
}

// Makes several passes because handling one event can post another. The count is fixed, so this
// returns even when nothing happens, which suits checks that something did not occur; for work
// that must finish, use waitUntil.
void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Runs the event loop until the condition holds; the deadline only catches a hang.
bool waitUntil(const std::function<bool()>& done)
{
    return processEventsUntil(done);
}

class TagBookPageControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    }
    // The drain has to come before the base teardown, while the fixture's environment is still
    // there for the late write.
    void TearDown() override
    {
        drainEvents(); // the stored mount choice is written on the next turn
        LibraryTest::TearDown();
    }

    // Group 0 stands for no group. last_insert_rowid belongs to the connection and reports its
    // latest insert, so no other insert may come between these two statements.
    qint64 addNamedTag(const QString& name, qint64 groupId = 0)
    {
        sql(u"INSERT INTO Tags (tag_name, tag_color, group_id, description) VALUES (?, '', ?, '')"_qs, {name, groupId});
        return rows(u"SELECT last_insert_rowid() AS id"_qs).front()[u"id"_qs].toLongLong();
    }

    // Adds one row per book in list order; an empty list leaves the tag without books.
    void link(qint64 tagId, const QList<qint64>& bookIds)
    {
        for (qint64 bookId : bookIds) {
            sql(u"INSERT INTO Book_Tags (book_id, tag_id) VALUES (?, ?)"_qs, {bookId, tagId});
        }
    }

    // Creates the controller on first use, which lets a test seed rows, settings and the mount
    // beforehand. Later calls return the same object with its state intact.
    TagBookPageController& tags()
    {
        if (!controller) {
            controller = ControllerRegistry::instance().put(std::make_unique<TagBookPageController>());
        }
        return *controller;
    }

    // The arguments choose the source: "webdav" with flat set gives the flat tag mode, while
    // "komga" or "kavita" without it gives the read-only book server mode. The id is text here,
    // but flat tags store it as a number, so "7" becomes library_id 7.
    void selectMount(const QString& id, const QString& type, bool flat)
    {
        CloudMount mount;
        mount.id = id;
        mount.type = type;
        mount.flatMode = flat;
        mounts->selectStreamMount(mount);
    }

    // Builds the unique key from mount and name, so two mounts can hold a book of the same name.
    // Mount 3 with "s1" gives "key-3-s1" and "/books/s1.epub", and listings then show the file as
    // "s1.epub". The returned row id is what the stream link tables refer to.
    qint64 addStreamBook(qint64 mountId, const QString& name, const QString& author = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlValues values{{u"unique_id"_qs, u"key-%1-%2"_qs.arg(mountId).arg(name)},
                               {u"mount_id"_qs, mountId},
                               {u"name"_qs, name},
                               {u"author"_qs, author},
                               {u"remote_path"_qs, u"/books/"_qs + name + u".epub"_qs},
                               {u"joinTime"_qs, u"2024-1-1"_qs}};
        return runTask(db->insert(u"StreamBooks"_qs, values));
    }

    // Both pointers are borrowed: the registry took over the objects when they were put. The
    // second stays null until tags() is first called.
    CloudMountController* mounts = nullptr;
    TagBookPageController* controller = nullptr;
};

// The mode key is set even though nothing was found, which tells a source that is loaded but empty
// from one that was never loaded.
TEST_F(TagBookPageControllerTest, AnEmptyLibraryLoadsNoTagsAndEndsLoadingWithoutAnError)
{
    runTask(tags().initData());
    EXPECT_TRUE(tags().tags.isEmpty());
    EXPECT_TRUE(tags().currentTag.isEmpty());
    EXPECT_TRUE(tags().displayItems.isEmpty());
    EXPECT_FALSE(tags().isLoadingTags);
    EXPECT_FALSE(tags().tagsError.has_value());
    EXPECT_EQ(tags().loadedModeKey, u"local"_qs);
}

TEST_F(TagBookPageControllerTest, TagsFollowTheTagSortAndGroupsKeepTheirTags)
{
    sql(u"INSERT INTO TagGroups (group_id, group_name) VALUES (4, 'genres')"_qs);
    addNamedTag(u"beta"_qs, 4);
    addNamedTag(u"alpha"_qs);
    addNamedTag(u"gamma"_qs, 4);
    struct Case {
        QString method;
        QString ascending;
        QStringList order;
    };
    // The tags were inserted as beta, alpha, gamma, so createTime gives that order or its reverse.
    // Grouped and ungrouped tags are sorted together: alpha, which has no group, lands between the
    // two tags of group 4.
    const Case cases[] = {{u"createTime"_qs, u"true"_qs, {u"beta"_qs, u"alpha"_qs, u"gamma"_qs}},
                          {u"createTime"_qs, u"false"_qs, {u"gamma"_qs, u"alpha"_qs, u"beta"_qs}},
                          {u"initial"_qs, u"true"_qs, {u"alpha"_qs, u"beta"_qs, u"gamma"_qs}}};
    for (const Case& c : cases) {
        setting(u"tagSortMethod"_qs, c.method);
        setting(u"tagSortAscending"_qs, c.ascending);
        // Each round reloads the same controller, and initData selects the front of the new order
        // instead of keeping the earlier tag: beta, then gamma, then alpha. updateTags differs in
        // that it keeps the selection.
        runTask(tags().initData());
        EXPECT_EQ(tagNames(tags().tags), c.order) << c.method.toStdString() << c.ascending.toStdString();
        EXPECT_EQ(tags().currentTag.value(u"tag_name"_qs).toString(), c.order.front());
    }
    // The last case left the list as alpha, beta, gamma, and both filters keep that order.
    EXPECT_EQ(tagNames(tags().ungroupedTags()), QStringList{u"alpha"_qs});
    EXPECT_EQ(tagNames(tags().tagsInGroup(4)), (QStringList{u"beta"_qs, u"gamma"_qs}));
    EXPECT_EQ(tags().tagGroups.size(), 1);
}

TEST_F(TagBookPageControllerTest, BooksOfOneSeriesMergeIntoOneEntryAtTheFirstBooksPlace)
{
    const qint64 seriesA = addSeries(u"A"_qs);
    const qint64 seriesB = addSeries(u"B"_qs);
    // This book is in series A but never gets the tag, so it may serve as the cover yet must not
    // raise the count from 3 to 4.
    const qint64 outside = addBook({{u"name"_qs, u"a-cover"_qs}, {u"seriesId"_qs, QString::number(seriesA)}});
    sql(u"UPDATE Series SET cover_id = ? WHERE series_id = ?"_qs, {outside, seriesA});
    QList<qint64> inTag;
    // Query order is the tag order; the default sort keeps it.
    for (const auto& [name, series] : {std::pair{u"loose1"_qs, qint64(0)}, {u"a1"_qs, seriesA}, {u"b1"_qs, seriesB},
                                       {u"a2"_qs, seriesA}, {u"loose2"_qs, qint64(0)}, {u"a3"_qs, seriesA}}) {
        // A series of 0 in the table above means no series and is stored as the text "null"; other
        // ids are stored as text as well.
        inTag << addBook({{u"name"_qs, name}, {u"seriesId"_qs, series ? QString::number(series) : u"null"_qs}});
    }
    link(addNamedTag(u"t"_qs), inTag);
    runTask(tags().initData());

    // Reads item.book without a check when there is no series, so it relies on each entry holding
    // one or the other.
    const auto describe = [](const QList<TagBookDisplayItem>& items) {
        QStringList out;
        for (const TagBookDisplayItem& item : items) {
            out << (item.series ? u"series "_qs + item.series->seriesName + u" x"_qs + QString::number(item.series->bookCount())
                                : item.book->name);
        }
        return out;
    };
    // Six books become four entries. a1 opens the entry of series A at index 1, and a2 and a3 join
    // it there instead of appearing at their own places. b1 stays a plain book because its series
    // has just one book in this tag.
    EXPECT_EQ(describe(tags().displayItems),
              (QStringList{u"loose1"_qs, u"series A x3"_qs, u"b1"_qs, u"loose2"_qs}));
    const TagSeriesCoverData& merged = *tags().displayItems[1].series;
    EXPECT_EQ(merged.coverId, outside) << "a tag keeps the series' cover even when that book lacks the tag";
    EXPECT_EQ(merged.bookIds(), (QList<qint64>{inTag[1], inTag[3], inTag[5]}));

    // The display list is rebuilt by this call alone, without another initData, and each of the
    // six books gets its own entry.
    runTask(tags().setMergeSeriesInTag(false));
    EXPECT_EQ(tags().displayItems.size(), 6);
    // The fallback passed here is "true", so "false" can only come from a stored value.
    EXPECT_EQ(runTask(main().getData(u"tagMergeSeries"_qs, u"true"_qs)), u"false"_qs);
}

TEST_F(TagBookPageControllerTest, AnAuthorsSeriesEntryTakesItsCoverFromTheAuthorsOwnBooks)
{
    const qint64 series = addSeries(u"saga"_qs);
    const qint64 other = addBook({{u"name"_qs, u"by someone else"_qs}, {u"author"_qs, u"Other"_qs},
                                  {u"seriesId"_qs, QString::number(series)}});
    sql(u"UPDATE Series SET cover_id = ? WHERE series_id = ?"_qs, {other, series});
    // The stored author has spaces around the name and must still count as Ann. Without that match
    // just "two" would be left, and the single entry would not have this book as its cover.
    const qint64 first = addBook({{u"name"_qs, u"one"_qs}, {u"author"_qs, u" Ann "_qs}, {u"seriesId"_qs, QString::number(series)}});
    addBook({{u"name"_qs, u"two"_qs}, {u"author"_qs, u"Ann"_qs}, {u"seriesId"_qs, QString::number(series)}});
    // Built directly instead of through tags(), because the author is given at construction.
    TagBookPageController author(u"Ann"_qs);
    // An author's page counts as loading from construction on, before initData is called, and
    // stops once its books are there.
    EXPECT_TRUE(author.isLoadingBooks);
    EXPECT_TRUE(author.isReadOnly());
    runTask(author.initData());
    EXPECT_FALSE(author.isLoadingBooks);
    ASSERT_EQ(author.displayItems.size(), 1);
    ASSERT_TRUE(author.displayItems[0].series.has_value());
    EXPECT_EQ(author.displayItems[0].series->coverId, first);
    EXPECT_EQ(author.currentTag.value(u"tag_name"_qs).toString(), u"Ann"_qs);
}

// Leaving an author's page while its books are read: the answer finds the page gone and
// lets it be (the sanitizer catches a page touched after it was freed).
TEST_F(TagBookPageControllerTest, AnAuthorsPageLeftWhileItsBooksAreReadTakesNoAnswer)
{
    addBook({{u"name"_qs, u"one"_qs}, {u"author"_qs, u"Ann"_qs}});
    auto author = std::make_unique<TagBookPageController>(u"Ann"_qs);
    // QCoro tasks start at once, so the load has already run up to its first suspension when the
    // page is destroyed. Awaiting it afterwards makes the coroutine resume without its controller.
    QCoro::Task<> load = author->initData();
    author.reset();
    runTask(std::move(load));
}

TEST_F(TagBookPageControllerTest, TagBooksFollowThePrivacyMode)
{
    const qint64 open = addBook({{u"name"_qs, u"open"_qs}});
    const qint64 hidden = addBook({{u"name"_qs, u"hidden"_qs}, {u"isPrivate"_qs, 1}});
    link(addNamedTag(u"t"_qs), {open, hidden});
    // The entries match privacyStates by index: the first state shows both books, the second only
    // the open one and the third only the private one.
    const QStringList expected[] = {{u"hidden"_qs, u"open"_qs}, {u"open"_qs}, {u"hidden"_qs}};
    for (int i = 0; i < 3; ++i) {
        setPrivacy(privacyStates[i]);
        runTask(tags().initData());
        QStringList shown = names(tags().tagBooks);
        // Only membership is checked here, so the names are sorted to match the alphabetical lists
        // above.
        shown.sort();
        EXPECT_EQ(shown, expected[i]) << i;
    }
}

TEST_F(TagBookPageControllerTest, UpdateTagsKeepsTheSelectedTagOrFallsBackToTheFirst)
{
    const qint64 book = addBook({{u"name"_qs, u"b"_qs}});
    const qint64 first = addNamedTag(u"first"_qs);
    const qint64 second = addNamedTag(u"second"_qs);
    link(second, {book});
    runTask(tags().initData());
    // Selects the second tag on purpose: with the first one selected, keeping the tag and falling
    // back to the first would look the same.
    runTask(tags().queryTags(tags().tags[1]));
    addNamedTag(u"third"_qs);
    runTask(tags().updateTags());
    EXPECT_EQ(tags().tags.size(), 3);
    EXPECT_EQ(tags().currentTag.value(u"tag_id"_qs).toLongLong(), second);
    EXPECT_EQ(names(tags().tagBooks), QStringList{u"b"_qs});

    // Deletes the selected tag. The first tag has no books, so the fallback must also clear the
    // book "b" that was listed before.
    runTask(tags().deleteTag(second));
    runTask(tags().updateTags());
    EXPECT_EQ(tags().currentTag.value(u"tag_id"_qs).toLongLong(), first);
    EXPECT_TRUE(tags().tagBooks.isEmpty());

    // Removes the tags without going through the controller, so updateTags has to notice the empty
    // table and clear both the selection and the display list.
    sql(u"DELETE FROM Tags"_qs);
    runTask(tags().updateTags());
    EXPECT_TRUE(tags().currentTag.isEmpty());
    EXPECT_TRUE(tags().displayItems.isEmpty());
}

TEST_F(TagBookPageControllerTest, EditingRefusesDuplicateNamesPerSourceAndGoesToTheSourcesTables)
{
    EXPECT_TRUE(runTask(tags().createTag(u"fantasy"_qs)));
    EXPECT_FALSE(runTask(tags().createTag(u"fantasy"_qs)));
    EXPECT_EQ(rows(u"SELECT COUNT(*) AS n FROM Tags"_qs).front()[u"n"_qs].toLongLong(), 1);
    EXPECT_TRUE(runTask(tags().createTagGroup(u"g"_qs)));
    EXPECT_FALSE(runTask(tags().createTagGroup(u"g"_qs)));
    const qint64 local = rows(u"SELECT tag_id FROM Tags"_qs).front()[u"tag_id"_qs].toLongLong();
    const qint64 group = rows(u"SELECT group_id FROM TagGroups"_qs).front()[u"group_id"_qs].toLongLong();
    // The tag keeps its own name here, so the duplicate check must not count the row being edited.
    EXPECT_TRUE(runTask(tags().updateTagDetails(local, u"fantasy"_qs, u"red"_qs, group, u"about"_qs)));
    // Deleting a group keeps its tags and moves them back to group 0.
    runTask(tags().deleteTagGroup(group));
    EXPECT_EQ(rows(u"SELECT group_id FROM Tags"_qs).front()[u"group_id"_qs].toLongLong(), 0);
    EXPECT_TRUE(rows(u"SELECT * FROM TagGroups"_qs).isEmpty());

    selectMount(u"7"_qs, u"webdav"_qs, true);
    ASSERT_TRUE(tags().isFlatTagMode());
    EXPECT_TRUE(runTask(tags().createTag(u"fantasy"_qs))) << "the same name once per library";
    EXPECT_FALSE(runTask(tags().createTag(u"fantasy"_qs)));
    EXPECT_TRUE(runTask(tags().createTag(u"scifi"_qs)));
    const SqlRows stream = rows(u"SELECT tag_id, library_id FROM StreamTags ORDER BY tag_id"_qs);
    ASSERT_EQ(stream.size(), 2);
    EXPECT_EQ(stream[0][u"library_id"_qs].toLongLong(), 7);
    // stream[1] is "scifi", the later tag id. Renaming it to "fantasy" collides with the other tag
    // of library 7, unlike the edit above that kept its own name.
    EXPECT_FALSE(runTask(tags().updateTagDetails(stream[1][u"tag_id"_qs].toLongLong(), u"fantasy"_qs, {}, 0, {})));
    EXPECT_TRUE(runTask(tags().createTagGroup(u"g"_qs)));
    EXPECT_EQ(runTask(tags().loadTagGroups()).size(), 1);

    selectMount(u"8"_qs, u"webdav"_qs, true);
    EXPECT_TRUE(runTask(tags().createTag(u"fantasy"_qs)));
    selectMount(QString(), u"webdav"_qs, true);
    EXPECT_FALSE(runTask(tags().createTag(u"x"_qs))) << "a flat mount without an id takes no tags";
}

TEST_F(TagBookPageControllerTest, FlatTagBooksMergeByFlatSeries)
{
    selectMount(u"3"_qs, u"webdav"_qs, true);
    const QList<qint64> books = {addStreamBook(3, u"s1"_qs), addStreamBook(3, u"loose"_qs), addStreamBook(3, u"s2"_qs)};
    // A cover_id of 0 means that the series has no cover, and the merged entry must pass that on
    // instead of picking one of its books.
    sql(u"INSERT INTO StreamSeries (series_id, library_id, series_name, cover_id) VALUES (5, 3, 'flat saga', 0)"_qs);
    for (qint64 id : {books[0], books[2]}) {
        sql(u"INSERT INTO StreamBookSeries (stream_book_id, series_id) VALUES (?, 5)"_qs, {id});
    }
    sql(u"INSERT INTO StreamTags (tag_id, library_id, tag_name) VALUES (11, 3, 'flat')"_qs);
    for (qint64 id : books) {
        sql(u"INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (?, 11)"_qs, {id});
    }
    // With this setting the files come by name, as loose, s1, s2, although they were inserted as
    // s1, loose, s2. That is why the loose file is entry 0 and the series, placed where s1 stands,
    // is entry 1.
    setting(u"tagBookSortMethod"_qs, u"sort"_qs);
    runTask(tags().initData());
    EXPECT_EQ(tags().loadedModeKey, u"flat:3"_qs);
    EXPECT_EQ(fileNames(tags().streamTagFiles), (QStringList{u"loose.epub"_qs, u"s1.epub"_qs, u"s2.epub"_qs}));
    ASSERT_EQ(tags().streamDisplayItems.size(), 2);
    EXPECT_TRUE(tags().streamDisplayItems[0].file.has_value());
    const StreamTagSeriesCoverData& series = *tags().streamDisplayItems[1].series;
    EXPECT_EQ(series.seriesName, u"flat saga"_qs);
    EXPECT_EQ(series.streamBookIds, (QList<qint64>{books[0], books[2]}));
    EXPECT_EQ(series.coverId, 0) << "a tag keeps a flat series without a cover at 0";
    EXPECT_FALSE(tags().isLoadingBooks);
    // The flat route carries the mount id first and the numeric tag id second.
    EXPECT_EQ(tags().tagBooksRouteName(tags().currentTag), u"/flat-tag-books/3/11"_qs);
}

TEST_F(TagBookPageControllerTest, SelectionBelongsToItsSourceAndDeletesInSelectionOrder)
{
    tags().toggleTagSelectionMode();
    EXPECT_FALSE(tags().isSelectingTags()) << "nothing to select without tags";
    const qint64 a = addNamedTag(u"a"_qs);
    const qint64 b = addNamedTag(u"b"_qs);
    const qint64 c = addNamedTag(u"c"_qs);
    runTask(tags().initData());
    tags().toggleTagSelectionMode();
    ASSERT_TRUE(tags().isSelectingTags());
    tags().toggleTagSelection(c);
    tags().toggleTagSelection(a);
    tags().selectAllTags();
    // Selecting all keeps the ids already chosen in their order and appends the missing one: c and
    // a were picked, so b comes last.
    EXPECT_EQ(tags().selectedTagIds, (QList<qint64>{c, a, b}));
    tags().selectAllTags();
    EXPECT_TRUE(tags().selectedTagIds.isEmpty()) << "select all again clears";

    tags().toggleTagSelection(b);
    tags().toggleTagSelection(a);
    // The load had selected a, which is deleted here together with b. The call also ends the
    // selection mode and reloads the list, leaving c as the current tag.
    runTask(tags().deleteSelectedTags());
    EXPECT_FALSE(tags().isSelectingTags());
    EXPECT_EQ(tagNames(tags().tags), QStringList{u"c"_qs});
    EXPECT_EQ(tags().currentTag.value(u"tag_id"_qs).toLongLong(), c) << "the selected tag moves to the first remaining";

    tags().toggleTagSelectionMode();
    ASSERT_TRUE(tags().isSelectingTags());
    selectMount(u"2"_qs, u"webdav"_qs, true);
    EXPECT_FALSE(tags().isSelectingTags()) << "another source ends the selection at once";
    // Outside the selection mode a toggle changes nothing, so the id of a local tag cannot slip
    // into the selection of another source.
    tags().toggleTagSelection(c);
    EXPECT_TRUE(tags().selectedTagIds.isEmpty());
    selectMount(u"2"_qs, u"komga"_qs, false);
    tags().toggleTagSelectionMode();
    EXPECT_FALSE(tags().isSelectingTags()) << "a book server is read-only";
}

TEST_F(TagBookPageControllerTest, ManyRequestsForTheSameSourceScheduleOneLoad)
{
    addNamedTag(u"a"_qs);
    // The ten calls run before the event loop gets a turn, so all of them meet a source that is
    // not loaded yet and must share one scheduled load. tagsGeneration counts the loads that were
    // started.
    for (int i = 0; i < 10; ++i) {
        tags().ensureDataForCurrentMode();
    }
    ASSERT_TRUE(waitUntil([this]() { return tags().loadedModeKey.has_value(); }));
    EXPECT_EQ(tags().tagsGeneration, 1);
    EXPECT_EQ(tags().loadedModeKey, u"local"_qs);
    tags().ensureDataForCurrentMode();
    // Gives a wrongly scheduled load the chance to start; checking right after the call would pass
    // even with one still queued.
    drainEvents();
    EXPECT_EQ(tags().tagsGeneration, 1) << "a loaded source does not load again";
}

TEST_F(TagBookPageControllerTest, BookServerTagsAreReadOnlyAndOnlyTheLatestLoadApplies)
{
    auto* server = new ScriptedBookServer;
    // The registry takes ownership; the raw pointer is kept to inspect requests and complete
    // answers.
    ControllerRegistry::instance().put(std::unique_ptr<StreamBookController>(server));
    server->tagNames = {u"Space Opera"_qs, u"Noir"_qs};
    selectMount(u"9"_qs, u"komga"_qs, false);
    ASSERT_TRUE(tags().isKomgaTagMode());
    runTask(tags().initData());
    EXPECT_EQ(tags().loadedModeKey, u"komga:9"_qs);
    // The server's order is kept: sorting by name would have put Noir first.
    EXPECT_EQ(tagNames(tags().tags), (QStringList{u"Space Opera"_qs, u"Noir"_qs}));
    // On a book server the name itself serves as the tag id, which is why the route has to
    // percent-encode it and the space becomes %20.
    EXPECT_EQ(TagBookPageController::tagIdOf(tags().tags[0]), TagId(u"Space Opera"_qs));
    EXPECT_EQ(tags().tagBooksRouteName(tags().tags[0]), u"/komga-tag-books/9/Space%20Opera"_qs);
    ASSERT_TRUE(waitUntil([server]() { return !server->asked.isEmpty(); }));
    ASSERT_EQ(server->asked, QStringList{u"series:Space Opera"_qs}) << "the first tag loads without being awaited";

    // Started without being awaited, since it cannot finish before answers[1] is completed below;
    // awaiting it here would hang.
    auto second = tags().queryTags(tags().tags[1]);
    ASSERT_TRUE(waitUntil([server]() { return server->answers.size() == 2; }));
    server->answers[1].complete(QList<CloudFileInfo>{file(u"noir series"_qs)});
    runTask(std::move(second));
    EXPECT_FALSE(tags().isLoadingBooks);
    // The older request is answered last. A controller that applied whatever arrives last would
    // now show "space series" under the tag Noir.
    server->answers[0].complete(QList<CloudFileInfo>{file(u"space series"_qs)});
    drainEvents();
    EXPECT_EQ(fileNames(tags().streamTagSeries), QStringList{u"noir series"_qs}) << "the overtaken answer is dropped";
    EXPECT_TRUE(tags().isCurrentTag(QVariantMap{{u"tag_name"_qs, u"Noir"_qs}}));
    EXPECT_FALSE(tags().isLoadingBooks);
    EXPECT_TRUE(tags().isReadOnly());

    // Switching from series to books reloads the current tag, hence a third request, again for
    // Noir but with the "books:" prefix.
    auto books = tags().setShowsSeriesInTag(false);
    ASSERT_TRUE(waitUntil([server]() { return server->answers.size() == 3; }));
    EXPECT_EQ(server->asked.back(), u"books:Noir"_qs);
    server->answers.back().complete(QList<CloudFileInfo>{file(u"b"_qs), file(u"a"_qs)});
    runTask(std::move(books));
    EXPECT_EQ(runTask(main().getData(u"komgaTagShowSeries"_qs, u"true"_qs)), u"false"_qs);
    EXPECT_EQ(fileNames(tags().streamTagFiles), (QStringList{u"b"_qs, u"a"_qs})) << "no modification times: order kept";
}

// The same page over the real stream controller and a Komga connector talking to a
// stand-in of Komga's API: the tags and the first tag's series come from the server.
TEST_F(TagBookPageControllerTest, BookServerTagsAndSeriesComeFromTheConnectedKomgaServer)
{
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        // Only the path chooses the reply; the query is left out here and checked on the recorded
        // request at the end.
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        const auto json = [](const QJsonValue& value) -> ScriptedHttpServer::Reply {
            // A JSON document is built from an array or an object, so the two need separate
            // branches; any other value would end up as an empty object.
            const QByteArray body =
                value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
            return {200, {{"Content-Type", "application/json"}}, body, -1};
        };
        if (path == QLatin1String("/api/v1/libraries")) {
            return json(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        if (path == QLatin1String("/api/v1/tags/series") || path == QLatin1String("/api/v1/tags/book")) {
            // Both tag listings contain Noir, yet the page must show it once.
            return json(QJsonArray{"Noir"});
        }
        if (path == QLatin1String("/api/v1/series")) {
            return json(QJsonObject{{"content", QJsonArray{QJsonObject{{"id", "S1"}, {"name", "Night Town"},
                                                                       {"booksCount", 2},
                                                                       {"metadata", QJsonObject{{"title", "Night Town"}}}}}}});
        }
        return {404, {}, {}, -1};
    });
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(u"komga"_qs);
    ASSERT_TRUE(runTask(komga->connect(server.baseAddress(), QString(), u"api-key"_qs)));
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    // The connector is connected before it is handed over. L1 is the library whose id must come
    // back as library_id in the series request.
    stream->setConnector(komga, u"L1"_qs);
    selectMount(u"9"_qs, u"komga"_qs, false);
    runTask(tags().initData());
    EXPECT_EQ(tagNames(tags().tags), QStringList{u"Noir"_qs});
    // initData does not wait for the first tag's series, so they are awaited separately.
    ASSERT_TRUE(waitUntil([this]() { return !tags().streamTagSeries.isEmpty(); }));
    ASSERT_EQ(tags().streamTagSeries.size(), 1);
    EXPECT_EQ(tags().streamTagSeries.front().serverId, u"S1"_qs);
    const QByteArray asked = server.requests().last().target;
    EXPECT_TRUE(asked.contains("tag=Noir")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("library_id=L1")) << asked.toStdString();
}

TEST_F(TagBookPageControllerTest, SwitchingSourcesWhileLoadingLeavesTheFinalSourceLoaded)
{
    addNamedTag(u"local tag"_qs);
    sql(u"INSERT INTO StreamTags (tag_id, library_id, tag_name) VALUES (21, 4, 'flat tag')"_qs);
    // Both loads are started before either is awaited, so the local one is overtaken by the change
    // of mount. It must still finish, without putting its tag over the flat one or leaving the
    // loading flag set.
    auto local = tags().initData();
    selectMount(u"4"_qs, u"webdav"_qs, true);
    auto flat = tags().initData();
    runTask(std::move(local));
    runTask(std::move(flat));
    EXPECT_EQ(tags().loadedModeKey, u"flat:4"_qs);
    EXPECT_EQ(tagNames(tags().tags), QStringList{u"flat tag"_qs});
    EXPECT_FALSE(tags().isLoadingTags);
}

TEST_F(TagBookPageControllerTest, RouteNamesNameTheSourceAndTheTag)
{
    // A local route uses the numeric id and ignores the name.
    const QVariantMap local{{u"tag_id"_qs, qint64(5)}, {u"tag_name"_qs, u"x"_qs}};
    EXPECT_EQ(tags().tagBooksRouteName(local), u"/tag-books/5"_qs);
    selectMount(u"6"_qs, u"kavita"_qs, false);
    // The slash is encoded as %2F, so a name cannot add a path segment. The Kavita mount shares
    // the route prefix of Komga.
    const QVariantMap named{{u"tag_id"_qs, u"a/b & c"_qs}, {u"tag_name"_qs, u"a/b & c"_qs}};
    EXPECT_EQ(tags().tagBooksRouteName(named), u"/komga-tag-books/6/a%2Fb%20%26%20c"_qs);
}

} // namespace
