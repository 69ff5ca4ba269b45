/*
 * Drives the series editing sheets, dialogs and menu against a real library database and checks
 * what ends up stored. The fixture shows a host window, opens an editor or sheet over it as a
 * coroutine task, waits for its content and later runs the task to its end. Tests act through
 * widgets or page methods, then compare query results, change counters, toasts or a full dump of
 * the database. Failures in the middle of a write are provoked with SQL triggers, created before
 * the dump they are compared with, so that the trigger's own text is in both dumps.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/model/serise.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_page/edit_series_page.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_widget/series_tag_setting_sheet.h"
#include "app/user_widget/sub_series_selection_sheet.h"
#include "app/user_widget/sub_series_selector.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/toast_recorder.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Ops = DatabaseControllerLocalLibraryOperations;

// Builds an entry in memory only; the series id is fixed at 1 and nothing is stored.
SubSeries seriesTestEntry(qint64 id, QString name, QString description = {}, bool isDefault = false)
{
    SubSeries sub;
    sub.subSeriesId = id;
    sub.seriesId = 1;
    sub.name = std::move(name);
    sub.description = std::move(description);
    sub.isDefault = isDefault;
    return sub;
}

// The whole file as SQL text, to show that a failed write left nothing behind.
QString libraryDump()
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {DatabaseController::databasePath(), QStringLiteral(".dump")});
    EXPECT_TRUE(shell.waitForFinished(60000));
    return QString::fromUtf8(shell.readAllStandardOutput());
}

class SeriesEditingTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The tests compare with English literals such as "4 Books" and "None", so the language is
        // fixed before any widget is built.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        host = std::make_unique<QWidget>();
        host->resize(1000, 1000);
        host->show();
    }
    void TearDown() override
    {
        // The host goes first, while what the base fixture set up is still there for the widgets
        // on it.
        host.reset();
        LibraryTest::TearDown();
    }

    // ASSERT macros compile only in functions returning void, so helpers that return a value wait
    // through this one. A timeout ends this function alone; the caller carries on after the
    // recorded failure.
    static void waitUntil(const std::function<bool()>& condition) { ASSERT_TRUE(processEventsUntil(condition)); }

    // Polls for a child of type T in the sheet over the host. A sheet already closed may still be
    // found there, so it counts as none; otherwise content of the previous sheet could be handed
    // out.
    template <typename T>
    T* sheetContent()
    {
        T* content = nullptr;
        waitUntil([&]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host.get());
            content = sheet && !sheet->isClosed() ? sheet->findChild<T*>() : nullptr;
            return content != nullptr;
        });
        return content;
    }

    // Presses the dialog's button with this text once the dialog shows.
    void answerDialog(const QString& button)
    {
        waitUntil([&]() { return DesktopDialog::topmostOver(host.get()) != nullptr; });
        for (QPushButton* action : DesktopDialog::topmostOver(host.get())->actions()) {
            if (action->text() == button) {
                QTest::mouseClick(action, Qt::LeftButton);
                // Leave the loop at once, as the click may close the dialog that owns these
                // buttons.
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    // A series "Saga" of three books with the given levels, and no sub-series.
    qint64 seriesOfThree(QList<qint64>* books)
    {
        const qint64 series = addSeries(QStringLiteral("Saga"));
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            // Ids are appended in the order Alpha, Beta, Gamma, so books[1] is Beta. The series id
            // is bound as text in Books.seriesId but as a number in Series.series_id, a difference
            // the queries below keep to.
            books->append(addBook({{"name", name}, {"seriesId", QString::number(series)}}));
        }
        return series;
    }

    // Goes through the application's own query instead of plain SQL, so the editor is given the
    // books in the order that query yields.
    QList<Book> seriesBooks(qint64 series)
    {
        QList<Book> books;
        for (const SqlRow& row : runTask(Ops::querySeriesData(series))) {
            books.append(Book::fromMap(row));
        }
        return books;
    }

    // The edit page in its sheet, loaded.
    EditSeriesPage* openEditor(qint64 series, int* changed = nullptr)
    {
        EditSeriesPage::Options options;
        options.seriesId = series;
        options.seriesName = rows("SELECT series_name FROM Series WHERE series_id = ?", {series}).front().value("series_name").toString();
        options.books = seriesBooks(series);
        options.appPath = documents();
        options.onChanged = [changed]() -> QCoro::Task<> {
            if (changed) {
                ++*changed;
            }
            co_return;
        };
        editor = std::make_unique<QCoro::Task<>>(EditSeriesPage::show(host.get(), options));
        auto* page = sheetContent<EditSeriesPage>();
        waitUntil([&]() { return !page->isLoading(); });
        return page;
    }

    // Closes the sheet if one is still there and runs the show task to its end. Without an editor
    // it does nothing. TearDown destroys the host without looking at the task, so a test that
    // opened an editor should end it first.
    void finishEditor()
    {
        if (editor) {
            if (auto* sheet = DefaultModalBottomSheet::openOver(host.get())) {
                sheet->close();
            }
            runTask(std::move(*editor));
            editor.reset();
        }
    }

    // Names in sort order and exactly as stored, with "*" after the default: a default called "Vol
    // " with its trailing space comes out as "Vol *".
    QStringList storedSubSeries(qint64 series)
    {
        QStringList names;
        for (const SqlRow& row : rows("SELECT name, is_default FROM SubSeries WHERE series_id = ? ORDER BY sort_order", {series})) {
            names << row.value("name").toString() + (row.value("is_default").toInt() == 1 ? QStringLiteral("*") : QString());
        }
        return names;
    }

    std::unique_ptr<QWidget> host;
    // The running EditSeriesPage::show task; empty when no editor is open.
    std::unique_ptr<QCoro::Task<>> editor;
};

} // namespace

TEST_F(SeriesEditingTest, SelectionSheetSizesFiltersAndMarksItsRows)
{
    // 128 per offered sub-series and 160, at most 0.9 of the window.
    EXPECT_DOUBLE_EQ(SubSeriesSelectionSheet::sheetHeight(0, 1000), 160);
    EXPECT_DOUBLE_EQ(SubSeriesSelectionSheet::sheetHeight(3, 1000), 544);
    EXPECT_DOUBLE_EQ(SubSeriesSelectionSheet::sheetHeight(12, 1000), 900);

    const QList<SubSeries> subs = {seriesTestEntry(1, "Main", {}, true), seriesTestEntry(2, "Side Stories", "Short pieces"),
                                   seriesTestEntry(3, "Artbook", "colour PLATES")};
    // Sub-series 2 is left out of the offer and 1 is the current choice, so two of the three
    // entries remain.
    SubSeriesSelectionSheet sheet({{1, 4}}, {{1, documents() + "/image/missing.jpg"}}, subs, 2, 1);
    EXPECT_EQ(sheet.offeredCount(), 2);
    EXPECT_EQ(sheet.shownIds(), (QList<qint64>{1, 3}));
    const struct {
        const char* filter;
        QList<qint64> shown;
    } filters[] = {{"  PLATES ", {3}}, {"main", {1}}, {"side", {}}, {"", {1, 3}}};
    for (const auto& f : filters) {
        sheet.setFilter(QString::fromUtf8(f.filter));
        // Sizes first: Qt 6.4 compares two empty lists of numbers through a null pointer.
        ASSERT_EQ(sheet.shownIds().size(), f.shown.size()) << f.filter;
        if (!f.shown.isEmpty()) {
            EXPECT_EQ(sheet.shownIds(), f.shown) << f.filter;
        }
    }
    sheet.setFilter("nothing like it");
    EXPECT_NE(sheet.findChild<QWidget*>("subSeriesEmpty"), nullptr);
    sheet.setFilter({});
    // Rows from an earlier fill can still await deferred deletion under the same object names, and
    // findChild might return one of those. Delivering the deletions leaves the current rows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* main = sheet.findChild<QAbstractButton*>("select-sub-series-1");
    auto* art = sheet.findChild<QAbstractButton*>("select-sub-series-3");
    ASSERT_TRUE(main && art);
    EXPECT_TRUE(main->isChecked());
    EXPECT_FALSE(art->isChecked());

    // The selector reports only a different choice and shows a count only when it has one.
    QList<qint64> reported;
    // The choice starts at 1, so reporting 1 again or no choice at all stays silent, and only 3
    // reaches the callback.
    SubSeriesSelector counted({subs, 1, std::nullopt, false, {{1, 4}}, {}, [&](qint64 id) { reported << id; }});
    EXPECT_EQ(counted.shownCount(), "4 Books");
    counted.report(1);
    counted.report(std::nullopt);
    counted.report(3);
    EXPECT_EQ(reported, (QList<qint64>{3}));
    SubSeriesSelector uncounted({subs, 3, QString("Saga"), true, {}, {}, {}});
    EXPECT_EQ(uncounted.shownName(), "Artbook");
    EXPECT_EQ(uncounted.shownCount(), QString());

    // Opened for real, a tap gives the row's id back.
    QCoro::Task<std::optional<qint64>> shown = SubSeriesSelectionSheet::show(host.get(), {}, {}, subs, std::nullopt, 1);
    auto* open = sheetContent<SubSeriesSelectionSheet>();
    QTest::mouseClick(open->findChild<QAbstractButton*>("select-sub-series-2"), Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(shown)), std::optional<qint64>(2));
}

// Each case stores a series of three books, edits it through the page and presses confirm. While
// no sub-series is stored the page shows an implicit default with id 0. It gets a row of its own
// only when it is renamed or another entry joins it; then the three books move into it, which
// explains the counts of 3. With a default already stored, books without a sub-series stay as they
// are, hence 0.
TEST_F(SeriesEditingTest, SavingTheEditorWritesWhatTheEntriesSay)
{
    const QString formatError = S::texts().subSeriesNameError();
    const QString failure = S::texts().failure();
    const struct Case {
        const char* name;
        const char* storedSubSeries; // SQL run before opening, "" for none
        std::function<void(EditSeriesPage&, qint64)> edit;
        QString toast;
        QStringList subSeries; // stored afterwards, "*" marks the default
        QString seriesName;
        int booksInSubSeries;
    } cases[] = {
        {"implicit default only", "", [](EditSeriesPage& p, qint64) { p.nameField()->setText("  Saga II "); },
         "Modification Successful", {}, "Saga II", 0},
        {"renamed default", "", [](EditSeriesPage& p, qint64) { p.applySubSeriesEdit(0, "Volume A", ""); },
         "Modification Successful", {"Volume A*"}, "Saga", 3},
        {"one added sub-series", "",
         [](EditSeriesPage& p, qint64) {
             // The default that has to be stored beside "Extras" takes the new series name, not
             // the old "Saga".
             p.nameField()->setText("Saga Prime");
             p.applySubSeriesEdit(std::nullopt, "Extras", "");
         },
         "Modification Successful", {"Saga Prime*", "Extras"}, "Saga Prime", 3},
        {"names equal after trimming", "INSERT INTO SubSeries (series_id, name, is_default) VALUES (%1, 'Vol ', 1)",
         [](EditSeriesPage& p, qint64) { p.applySubSeriesEdit(std::nullopt, "Vol", ""); }, formatError, {"Vol *"}, "Saga", 0},
        {"names differing by case", "INSERT INTO SubSeries (series_id, name, is_default) VALUES (%1, 'Vol', 1)",
         [](EditSeriesPage& p, qint64) { p.applySubSeriesEdit(std::nullopt, "vol", ""); }, "Modification Successful",
         {"Vol*", "vol"}, "Saga", 0},
        {"sub-series removed underneath",
         "INSERT INTO SubSeries (series_id, name, is_default) VALUES (%1, 'Main', 1), (%1, 'Side', 0)",
         [this](EditSeriesPage& p, qint64 series) {
             p.nameField()->setText("Renamed");
             // Deletes the row behind the loaded page. The save then fails as a whole: even the
             // new series name is not kept.
             sql("DELETE FROM SubSeries WHERE series_id = ? AND name = 'Side'", {series});
         },
         failure, {"Main*"}, "Saga", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty library: a renamed series would otherwise clash with the next "Saga".
        sql("DELETE FROM SubSeries");
        sql("DELETE FROM Books");
        sql("DELETE FROM Series");
        QList<qint64> books;
        const qint64 series = seriesOfThree(&books);
        if (*c.storedSubSeries) {
            // arg() replaces every %1 in the text, so one call fills both rows of the two-row
            // insert.
            sql(QString::fromUtf8(c.storedSubSeries).arg(series));
        }
        int changed = 0;
        // Created afresh for each case, so a toast from the case before cannot end the wait below.
        ToastRecorder toasts;
        EditSeriesPage* page = openEditor(series, &changed);
        c.edit(*page, series);
        const QString typedName = page->nameField()->text();
        QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
        waitUntil([&]() { return toasts.saw(c.toast); });
        EXPECT_EQ(storedSubSeries(series), c.subSeries);
        EXPECT_EQ(rows("SELECT series_name FROM Series WHERE series_id = ?", {series}).front().value("series_name").toString(),
                  c.seriesName);
        // Counts the books that were given a sub-series, whichever one it is.
        EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Books WHERE seriesId = ? AND sub_series_id IS NOT NULL",
                       {QString::number(series)})
                      .front()
                      .value("n")
                      .toInt(),
                  c.booksInSubSeries);
        if (c.toast == "Modification Successful") {
            EXPECT_EQ(changed, 1);
            // A successful save closes the sheet by itself. It may be gone already or still be
            // found as closed, and both count.
            waitUntil([&]() { return DefaultModalBottomSheet::openOver(host.get()) == nullptr
                                     || DefaultModalBottomSheet::openOver(host.get())->isClosed(); });
        } else {
            // A refused save keeps the page and what was typed.
            EXPECT_EQ(changed, 0);
            EXPECT_EQ(page->nameField()->text(), typedName);
            EXPECT_TRUE(page->confirmButton()->isEnabled());
        }
        finishEditor();
    }
}

TEST_F(SeriesEditingTest, DraggedOrderIsSavedAsLevelsAndComesBackFirst)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    const qint64 loose = addBook({{"name", "Aardvark"}, {"seriesId", QString::number(series)}});
    EditSeriesPage* page = openEditor(series);
    EXPECT_EQ(page->entries().size(), 1);
    // The implicit default follows the series name while it is typed.
    page->nameField()->setText("Saga Redux");
    EXPECT_EQ(page->entries().front().name, "Saga Redux");
    // The starting order is read from the page rather than assumed. moveBook(from, to) must act
    // like QList::move: a, b, c, d becomes b, c, a, d after (0, 2) and d, b, c, a after (3, 0).
    const QList<qint64> before = page->groupBookIds(0);
    page->moveBook(0, 2);
    page->moveBook(3, 0);
    QList<qint64> wanted = before;
    wanted.move(0, 2);
    wanted.move(3, 0);
    EXPECT_EQ(page->groupBookIds(0), wanted);
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    waitUntil([&]() { return DefaultModalBottomSheet::openOver(host.get()) == nullptr
                             || DefaultModalBottomSheet::openOver(host.get())->isClosed(); });
    finishEditor();
    QList<qint64> levelled;
    for (const SqlRow& row : rows("SELECT book_id, seriesLevel FROM Books WHERE seriesId = ? ORDER BY seriesLevel", {QString::number(series)})) {
        // Placed books have levels above 0, which tells them from a book that was never placed.
        EXPECT_GT(row.value("seriesLevel").toInt(), 0);
        levelled << row.value("book_id").toLongLong();
    }
    EXPECT_EQ(levelled, wanted);
    // Ordering alone must not turn the implicit default into a stored row.
    EXPECT_EQ(storedSubSeries(series), QStringList());
    // A book that joins later has no level and follows the placed ones.
    const qint64 late = addBook({{"name", "Aaa first by name"}, {"seriesId", QString::number(series)}});
    page = openEditor(series);
    EXPECT_EQ(page->groupBookIds(0), wanted + QList<qint64>{late});
    finishEditor();
    Q_UNUSED(loose);
}

TEST_F(SeriesEditingTest, RemovingSubSeriesWritesAtOnceAndReReads)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    // Alpha goes into the default 20, Beta and Gamma into 21, and 22 has no books.
    sql("INSERT INTO SubSeries (sub_series_id, series_id, name, is_default, sort_order) VALUES (20, ?, 'Main', 1, 0), "
        "(21, ?, 'Side', 0, 1), (22, ?, 'Empty', 0, 2)",
        {series, series, series});
    sql("UPDATE Books SET sub_series_id = 20 WHERE book_id = ?", {books[0]});
    sql("UPDATE Books SET sub_series_id = 21 WHERE book_id IN (?, ?)", {books[1], books[2]});
    int changed = 0;
    EditSeriesPage* page = openEditor(series, &changed);
    EXPECT_EQ(page->selectedSubSeriesId(), 20);

    // An entry added here only leaves the list: no table, no refresh.
    page->applySubSeriesEdit(std::nullopt, "Draft", "");
    const QString untouched = libraryDump();
    // An entry not yet saved has the id -1. After its removal the three stored ones remain.
    page->removeSubSeries(-1, false);
    answerDialog(S::texts().sure());
    waitUntil([&]() { return !page->isRemoving(); });
    EXPECT_EQ(page->entries().size(), 3);
    EXPECT_EQ(libraryDump(), untouched);
    EXPECT_EQ(changed, 0);

    // Declining writes nothing.
    page->removeSubSeries(20, false);
    answerDialog(S::texts().cancel());
    waitUntil([&]() { return !page->isRemoving(); });
    EXPECT_EQ(libraryDump(), untouched);

    // Dissolving the stored default: its book leaves the series, the next one becomes default.
    page->removeSubSeries(20, false);
    EXPECT_TRUE(page->isRemoving());
    answerDialog(S::texts().sure());
    waitUntil([&]() { return !page->isRemoving(); });
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(page->entries().size(), 2);
    EXPECT_EQ(page->entries().front().subSeriesId, 21);
    EXPECT_TRUE(page->entries().front().isDefault);
    EXPECT_EQ(page->selectedSubSeriesId(), 21);
    EXPECT_EQ(storedSubSeries(series), (QStringList{"Side*", "Empty"}));
    EXPECT_EQ(rows("SELECT seriesId FROM Books WHERE book_id = ?", {books[0]}).front().value("seriesId").toString(), "null");

    // A dissolve that fails part way is undone whole, says "Failure", and the page re-reads.
    sql(QStringLiteral("CREATE TRIGGER refuse_leaving BEFORE UPDATE OF seriesId ON Books WHEN old.book_id = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(books[2]));
    const QString beforeFailure = libraryDump();
    ToastRecorder toasts;
    page->removeSubSeries(21, false);
    answerDialog(S::texts().sure());
    waitUntil([&]() { return !page->isRemoving(); });
    EXPECT_TRUE(toasts.saw(S::texts().failure()));
    EXPECT_EQ(libraryDump(), beforeFailure);
    EXPECT_EQ(page->groupBookIds(21), (QList<qint64>{books[1], books[2]}));
    // The refresh callback runs after a failed removal as well, so the count goes from 1 to 2.
    EXPECT_EQ(changed, 2);
    finishEditor();
}

TEST_F(SeriesEditingTest, AFailingSaveInsideTheTransactionLeavesTheFileAsItWas)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    EditSeriesPage* page = openEditor(series);
    page->nameField()->setText("Changed");
    page->applySubSeriesEdit(std::nullopt, "Second", "");
    // Puts levels among the changes to be written, which the trigger below waits for.
    page->moveBook(0, 1);
    // The second level written fails: the name, the new rows and the first level go too.
    sql("CREATE TABLE level_writes (n INTEGER)");
    sql("INSERT INTO level_writes VALUES (0)");
    // Fires per updated row: the first level brings n to 1 and passes, the second brings it to 2
    // and aborts. RAISE(ABORT) undoes only the statement that failed, so the earlier writes vanish
    // only if the save rolls back its transaction. The counter is in the same database and returns
    // to 0 with them, so the dumps can match.
    sql("CREATE TRIGGER count_levels AFTER UPDATE OF seriesLevel ON Books BEGIN "
        "UPDATE level_writes SET n = n + 1; SELECT RAISE(ABORT, 'disk full') WHERE (SELECT n FROM level_writes) >= 2; END");
    const QString before = libraryDump();
    ToastRecorder toasts;
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    waitUntil([&]() { return toasts.saw(S::texts().failure()); });
    EXPECT_EQ(libraryDump(), before);
    EXPECT_EQ(page->nameField()->text(), "Changed");
    EXPECT_EQ(page->entries().size(), 2);
    finishEditor();
}

TEST_F(SeriesEditingTest, NameDialogRefusesBlankAndTakenNamesOnly)
{
    // Only the typed name is trimmed, the taken ones are compared as they are: " Main " is
    // refused, "Side" passes beside "Side ". Case counts, so "main" is a new name.
    const QSet<QString> taken{"Main", "Side "};
    const struct {
        const char* name;
        bool accepted;
    } names[] = {{"", false}, {"   ", false}, {"Main", false}, {" Main ", false}, {"main", true}, {"Side", true}, {"New", true}};
    for (const auto& n : names) {
        EXPECT_EQ(EditSeriesPage::acceptsSubSeriesName(QString::fromUtf8(n.name), taken), n.accepted) << n.name;
    }
    // Through the page: "Add sub-series" with the dialog, refused then accepted.
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    EditSeriesPage* page = openEditor(series);
    page->editSubSeries(std::nullopt);
    waitUntil([&]() { return DesktopDialog::topmostOver(host.get()) != nullptr; });
    DesktopDialog* dialog = DesktopDialog::topmostOver(host.get());
    auto* field = dialog->findChild<QLineEdit*>("subSeriesNameField");
    // "Saga" is taken although nothing is stored: the implicit default bears the series name.
    field->setText("Saga");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(dialog->isClosed());
    // isHidden() asks for the label's own state and so does not depend on whether its parents are
    // on screen.
    EXPECT_FALSE(dialog->findChild<QWidget*>("subSeriesNameError")->isHidden());
    field->setText("  Later  ");
    QTest::keyClick(field, Qt::Key_Return);
    waitUntil([&]() { return page->entries().size() == 2; });
    EXPECT_EQ(page->entries().back().name, "Later");
    // Until it is saved, an added entry carries -1 in place of a row id, and it does not become
    // the default.
    EXPECT_EQ(page->entries().back().subSeriesId, -1);
    EXPECT_FALSE(page->entries().back().isDefault);
    finishEditor();
}

TEST_F(SeriesEditingTest, PresetChoicesAreWrittenAtOnceAndSurviveCancel)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    sql("INSERT INTO StylePresets (preset_id, name, reader_type, style_data) VALUES (5, 'Night comic', 'comic', '{}'), "
        "(6, 'Paper', 'novel', '{}')");
    // A preset that is gone, or of another reader type, shows as "None".
    sql("UPDATE Series SET novel_style_preset_id = 99, comic_style_preset_id = 5, pdf_style_preset_id = 5 WHERE series_id = ?",
        {series});
    EditSeriesPage* page = openEditor(series);
    // The page can finish loading before the preset names are there, so the text is waited for.
    waitUntil([&]() { return page->styleValueText(StylePresetReaderType::comic) == "Night comic"; });
    EXPECT_EQ(page->styleValueText(StylePresetReaderType::novel), "None");
    EXPECT_EQ(page->styleValueText(StylePresetReaderType::pdf), "None");
    // Picks from the preset sheet: a negative index presses "None", others count through the
    // presets offered. The editor's own sheet lies underneath, so the wait goes on until the top
    // sheet holds a loaded preset list, and afterwards until it no longer does.
    const auto choose = [&](StylePresetReaderType type, int button) {
        page->showStylePresetSheet(type);
        StylePresetSheet* sheet = nullptr;
        waitUntil([&]() {
            DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(host.get());
            sheet = top ? top->findChild<StylePresetSheet*>() : nullptr;
            return sheet && sheet->isLoaded();
        });
        QTest::mouseClick(button < 0 ? sheet->noneButton() : sheet->presetButtons().at(button), Qt::LeftButton);
        waitUntil([&]() { return !DefaultModalBottomSheet::openOver(host.get())->findChild<StylePresetSheet*>(); });
    };
    // A column name cannot be bound as a parameter, so it is put into the text. No WHERE is
    // needed, as the test has a single series.
    const auto column = [&](const char* name) { return rows(QStringLiteral("SELECT %1 AS v FROM Series").arg(name)).front().value("v"); };
    // "None" clears the column of its type only.
    choose(StylePresetReaderType::comic, -1);
    EXPECT_TRUE(column("comic_style_preset_id").isNull());
    EXPECT_EQ(column("novel_style_preset_id").toInt(), 99);
    EXPECT_EQ(page->styleValueText(StylePresetReaderType::comic), "None");
    // Index 0 is "Paper": the comic preset is not offered for novels.
    choose(StylePresetReaderType::novel, 0);
    EXPECT_EQ(page->styleValueText(StylePresetReaderType::novel), "Paper");
    // Cancel closes the sheet itself, so the task is run to its end here without finishEditor().
    QTest::mouseClick(page->findChild<QPushButton*>("editSeriesCancel"), Qt::LeftButton);
    runTask(std::move(*editor));
    editor.reset();
    EXPECT_EQ(column("novel_style_preset_id").toInt(), 6);
    EXPECT_EQ(column("pdf_style_preset_id").toInt(), 5);
}

TEST_F(SeriesEditingTest, TagSheetKeepsMissingIdsFirstAndBringsTheBooksInLine)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    addTag(3, {});
    addTag(9, {});
    sql("UPDATE Tags SET tag_color = 'pink' WHERE tag_id = 3");
    // Tags 3 and 9 exist, 7 does not, and 7 is listed twice. The sheet can select only {3, 9};
    // saving puts the missing id first and drops the repeat, giving 7, 3, 9.
    sql("UPDATE Series SET series_tag_ids = '[7,3,7,9]' WHERE series_id = ?", {series});
    // Read from the database at each call, so it shows what was saved and not what the sheet was
    // opened with.
    const auto seriesRow = [&]() { return Serise::fromMap(rows("SELECT * FROM Series WHERE series_id = ?", {series}).front()); };
    const auto bookTags = [&]() {
        return rows("SELECT COUNT(*) AS n FROM Book_Tags").front().value("n").toInt();
    };
    int saved = 0;
    QCoro::Task<> shown = SeriesTagSettingSheet::show(host.get(), seriesRow(), [&]() { ++saved; });
    auto* sheet = sheetContent<SeriesTagSettingSheet>();
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    waitUntil([&]() { return !sheet->isLoading(); });
    EXPECT_EQ(sheet->selection(), (QSet<qint64>{3, 9}));
    const QColor primary = QColor(Qt::darkCyan);
    EXPECT_EQ(SeriesTagSettingSheet::chipColor("pink", primary), QColor(0xFF, 0x40, 0x81));
    EXPECT_EQ(SeriesTagSettingSheet::chipColor("mauve", primary), primary);
    EXPECT_EQ(SeriesTagSettingSheet::chipColor(QVariant(), primary), primary);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    runTask(std::move(shown));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(seriesRow().seriesTagIds, (QList<qint64>{7, 3, 9}));
    // Three books with the two existing tags each; the missing tag 7 gets no rows.
    EXPECT_EQ(bookTags(), 6);

    // "No Labels" keeps only the missing id and takes both tags off the books. A failing
    // write in the middle leaves the settings and the book tags as they were.
    shown = SeriesTagSettingSheet::show(host.get(), seriesRow(), [&]() { ++saved; });
    sheet = sheetContent<SeriesTagSettingSheet>();
    waitUntil([&]() { return !sheet->isLoading(); });
    QTest::mouseClick(sheet->findChild<QAbstractButton*>("seriesTagChipNone"), Qt::LeftButton);
    sheet->setAutoAddTags(true);
    // Refuses the untagging of Gamma only, so rows of the other books may already be gone when the
    // write fails.
    sql(QStringLiteral("CREATE TRIGGER refuse_untag BEFORE DELETE ON Book_Tags WHEN old.book_id = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(books[2]));
    const QString before = libraryDump();
    ToastRecorder toasts;
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    waitUntil([&]() { return toasts.saw(S::texts().failure()); });
    EXPECT_EQ(libraryDump(), before);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    // With the trigger gone the same sheet is confirmed again, which shows that it kept the
    // cleared selection and the automatic setting after the failure.
    sql("DROP TRIGGER refuse_untag");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    runTask(std::move(shown));
    EXPECT_EQ(seriesRow().seriesTagIds, (QList<qint64>{7}));
    EXPECT_TRUE(seriesRow().autoAddTags);
    EXPECT_EQ(bookTags(), 0);
}

TEST_F(SeriesEditingTest, ManagementMenuOffersItsEntriesAndActsOnConfirmation)
{
    QList<qint64> books;
    const qint64 series = seriesOfThree(&books);
    const auto seriesRow = [&]() { return Serise::fromMap(rows("SELECT * FROM Series WHERE series_id = ?", {series}).front()); };
    int refreshed = 0;
    int deleted = 0;
    // The callbacks count into refreshed and deleted by reference, so all menus built here share
    // these two totals.
    const auto menuFor = [&](Serise s) {
        SeriesManagementMenu::Options options;
        options.series = s;
        options.appPath = documents();
        options.onRefresh = [&]() -> QCoro::Task<> {
            ++refreshed;
            co_return;
        };
        options.onDeleted = [&]() -> QCoro::Task<> {
            ++deleted;
            co_return;
        };
        return options;
    };
    const auto labels = [&](const Serise& s) {
        QStringList out;
        for (const LongPressMenuItem& item : SeriesManagementMenu(menuFor(s)).build(host.get())) {
            out << item.label;
        }
        return out;
    };
    const QStringList common{"Edit Information", "Edit Series Tags", "Marked as Read", "Marked as Unread", "Disband", "Delete"};
    EXPECT_EQ(labels(seriesRow()), common);
    setPrivacy({true, true});
    Serise hidden = seriesRow();
    // Set on the copy only; the stored series stays public, as the next check of its label shows.
    hidden.isPrivate = true;
    EXPECT_EQ(labels(hidden), QStringList{"Set as Public Series"} + common);
    EXPECT_EQ(labels(seriesRow()).front(), "Set as Private Series");
    setPrivacy({false, false});
    library();

    // Read marks need no confirmation and refresh afterwards.
    runTask(SeriesManagementMenu::markRead(menuFor(seriesRow()), true));
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Books WHERE readStatus = 'read'").front().value("n").toInt(), 3);
    EXPECT_EQ(refreshed, 1);

    // Deleting with books stops at a book that cannot go: "Failure", a refresh, and the
    // rest of the books with their series stay.
    sql(QStringLiteral("CREATE TRIGGER keep_beta BEFORE DELETE ON Books WHEN old.book_id = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'locked'); END")
            .arg(books[1]));
    ToastRecorder toasts;
    // A QCoro task starts running when it is called, so the question is already on its way when
    // answerDialog() waits for it. The task can finish only after the answer.
    QCoro::Task<> removing = SeriesManagementMenu::deleteWithBooks(menuFor(seriesRow()), host.get());
    answerDialog(S::texts().sure());
    runTask(std::move(removing));
    EXPECT_TRUE(toasts.saw(S::texts().failure()));
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(deleted, 0);
    QList<qint64> left;
    for (const SqlRow& row : rows("SELECT book_id FROM Books WHERE seriesId = ? ORDER BY book_id", {QString::number(series)})) {
        left << row.value("book_id").toLongLong();
    }
    // Books go one at a time and are not restored: Alpha is deleted, Beta is refused, and Gamma is
    // never tried.
    EXPECT_EQ(left, (QList<qint64>{books[1], books[2]}));
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Series").front().value("n").toInt(), 1);

    // Disband keeps the books, out of any series.
    QCoro::Task<> declined = SeriesManagementMenu::disband(menuFor(seriesRow()), host.get());
    answerDialog(S::texts().cancel());
    runTask(std::move(declined));
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Series").front().value("n").toInt(), 1);
    // keep_beta is still in place, but it reacts only to deletes, and disbanding just updates the
    // books.
    QCoro::Task<> disbanding = SeriesManagementMenu::disband(menuFor(seriesRow()), host.get());
    answerDialog(S::texts().sure());
    runTask(std::move(disbanding));
    // Disbanding reports through onDeleted too, since the series itself is gone.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Series").front().value("n").toInt(), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Books WHERE seriesId = 'null' AND sub_series_id IS NULL").front().value("n").toInt(), 2);
}
