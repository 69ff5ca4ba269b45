/*
 * Drives the style preset sheet as a user would, clicking its buttons and typing into its name
 * dialog, then checks the result in the library database rather than in the widget alone. The
 * fixture registers a main controller over that database and gives the sheets a host widget.
 * Helpers insert presets, open a loaded sheet and read values back with SQL or through the
 * controller. Sheet and database work is asynchronous, so tests run tasks to completion or pump
 * events until a condition holds before asserting. The last test opens no sheet and checks how a
 * book's own style is layered over its series' style.
 */
#include "app/user_widget/style_preset_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/animation_clock.h"
#include "app/model/book.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/text_literal.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

} // namespace

// The presets sheet of each reader over a real library database.
class StylePresetSheetTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        AnimationClock::setDefaultClock(&clock_);
        host_ = std::make_unique<QWidget>();
        host_->resize(600, 700);
        host_->show();
    }
    void TearDown() override
    {
        // Closing may need the event loop to take effect, so the loop drains events and asks
        // again. Stacked dialogs go one at a time from the top, while the host they lie over still
        // exists.
        while (DesktopDialog* dialog = DesktopDialog::topmostOver(host_.get())) {
            dialog->close();
            drainEvents();
        }
        // The host takes its child sheets with it while the manual clock is still installed. The
        // default clock points at a fixture member, so it must be withdrawn before the fixture is
        // destroyed.
        host_.reset();
        drainEvents();
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }
    // The sheet is a child of the host, so a test may delete it early or leave it to the teardown.
    // It returns once the presets are loaded, which lets callers use the list and its buttons at
    // once. The wait uses EXPECT because ASSERT cannot be used in a function that returns a value.
    StylePresetSheet* open(StylePresetReaderType type)
    {
        auto* sheet = new StylePresetSheet(type, [this] { ++applied_; }, host_.get());
        sheet->resize(host_->size());
        sheet->show();
        EXPECT_TRUE(processEventsUntil([sheet] { return sheet->isLoaded(); }));
        return sheet;
    }
    // Inserts a preset and returns its id, read back as the highest one in the table. This relies
    // on ids growing with each insert.
    qint64 preset(const char* name, const char* type, const char* data)
    {
        runTask(Ops::insertStylePreset(lit(name), lit(type), lit(data)));
        return scalar("SELECT MAX(preset_id) FROM StylePresets").toLongLong();
    }
    // Gives the first column of the first row. An empty result becomes a null QVariant, which the
    // numeric conversions turn into 0.
    QVariant scalar(const char* sql)
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlRows rows = runTask(db->rawQuery(lit(sql)));
        return rows.isEmpty() ? QVariant() : rows.front().first();
    }
    // SQLite counts the rows changed on a connection since it was opened, so two equal readings
    // mean that no row was written in between, not even with an identical value. Both readings
    // have to come from the same connection.
    qint64 writes() { return scalar("SELECT total_changes()").toLongLong(); }
    // The fallback text marks a key with no stored value, which keeps it distinct from a key
    // stored as an empty string.
    QString stored(const char* key) { return runTask(main_->getData(lit(key), lit("(none)"))); }
    // Answers the open name dialog with `name`.
    void answerName(StylePresetSheet* sheet, const QString& name)
    {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(processEventsUntil([sheet] { return sheet->nameField() != nullptr; }));
        sheet->nameField()->setText(name);
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        drainEvents();
    }
    static QStringList names(const StylePresetSheet* sheet)
    {
        QStringList out;
        for (const StylePreset& preset : sheet->presets()) {
            out << preset.name;
        }
        return out;
    }

    // Borrowed: the unique_ptr was handed to the registry in SetUp.
    MainController* main_ = nullptr;
    ManualAnimationClock clock_;
    std::unique_ptr<QWidget> host_;
    int applied_ = 0;
};

TEST_F(StylePresetSheetTest, EachReaderListsAndAppliesOnlyItsOwnPresetsAndKeys)
{
    struct Case {
        StylePresetReaderType type;
        const char* typeName;
        const char* ownKey;    // a key of this reader, set by its preset
        const char* otherKey;  // a key of another reader the same preset holds
    };
    const Case cases[] = {
        {StylePresetReaderType::novel, "novel", "fontSize", "readPageMode"},
        {StylePresetReaderType::comic, "comic", "readPageMode", "fontSize"},
        {StylePresetReaderType::pdf, "pdf", "pdfReadDirection", "fontSize"},
    };
    // All six presets exist before the first sheet opens, so a sheet that did not filter by reader
    // type would list six names instead of two.
    for (const Case& c : cases) {
        preset("Older", c.typeName, "{}");
        preset((std::string("Mine ") + c.typeName).c_str(), c.typeName,
               R"({"fontSize":"30","readPageMode":"doublePage","pdfReadDirection":"rtl"})");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        StylePresetSheet* sheet = open(c.type);
        EXPECT_EQ(names(sheet), (QStringList{lit("Mine ") + lit(c.typeName), lit("Older")})) << "newest first";
        // Compared with its earlier value, not with "(none)", because the passes share one store.
        // The novel pass stores fontSize, for example, so that key is already set when the comic
        // pass checks that it stays untouched.
        const QString before = stored(c.otherKey);
        applied_ = 0;
        // The front button is the newest preset, "Mine ...". "Older" holds an empty object and
        // would leave the reader's own key unset.
        sheet->presetButtons().front()->click();
        ASSERT_TRUE(processEventsUntil([this] { return applied_ == 1; }));
        EXPECT_NE(stored(c.ownKey), lit("(none)"));
        EXPECT_EQ(stored(c.otherKey), before);
        delete sheet;
    }
}

TEST_F(StylePresetSheetTest, RenamingWritesOnlyANewNameAndOverwritingWaitsForConfirmation)
{
    const qint64 id = preset("Night", "comic", R"({"readPageMode":"doublePage"})");
    StylePresetSheet* sheet = open(StylePresetReaderType::comic);
    auto* rename = sheet->findChild<QToolButton*>(lit("style-preset-rename-") + QString::number(id));
    ASSERT_NE(rename, nullptr);

    // The dialog starts at the stored name; the same name, spaces around it or not, writes nothing.
    rename->click();
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->nameField() != nullptr; }));
    EXPECT_EQ(sheet->nameField()->text(), lit("Night"));
    EXPECT_EQ(sheet->nameField()->selectedText(), lit("Night"));
    // Read after the dialog is open, so that only the answer to it can change the count.
    const qint64 before = writes();
    answerName(sheet, lit(" Night  "));
    EXPECT_EQ(writes(), before);

    rename->click();
    // The surrounding spaces are trimmed before saving: " Moon " is listed and stored as "Moon".
    answerName(sheet, lit(" Moon "));
    ASSERT_TRUE(processEventsUntil([&] { return names(sheet) == QStringList{lit("Moon")}; }));
    EXPECT_EQ(scalar("SELECT name FROM StylePresets").toString(), lit("Moon"));

    // Overwrite: nothing without "Confirm"; with it, the current style.
    runTask(main_->putData(lit("readPageMode"), lit("verticalScroll")));
    // Clicks overwrite and returns the confirmation dialog, or null if none appears in time. The
    // table holds a single preset here, so the button name needs no id and the queries need no
    // WHERE clause.
    const auto overwrite = [&] {
        sheet->findChild<QToolButton*>(lit("stylePresetOverwrite"))->click();
        DesktopDialog* dialog = nullptr;
        EXPECT_TRUE(processEventsUntil([&] { return (dialog = DesktopDialog::topmostOver(host_.get())) != nullptr; }));
        return dialog;
    };
    DesktopDialog* ask = overwrite();
    ASSERT_NE(ask, nullptr);
    ask->actions().at(0)->click(); // "Cancel"
    drainEvents();
    // Cancelling has to leave the stored text exactly as inserted, although the current style
    // already differs from it.
    EXPECT_EQ(scalar("SELECT style_data FROM StylePresets").toString(), lit(R"({"readPageMode":"doublePage"})"));
    ask = overwrite();
    ask->findChild<QPushButton*>(lit("confirmation-yes"))->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return scalar("SELECT style_data FROM StylePresets").toString().contains(lit("verticalScroll")); }));
    // The preset began with one key. After the overwrite it has as many as the defaults, so the
    // keys the user did not change are saved too.
    const auto saved = BookStyleMap::fromJsonObjectText(scalar("SELECT style_data FROM StylePresets").toString());
    EXPECT_EQ(saved->size(), MainController::bookStyleDefaults().size()) << "the whole snapshot";
}

TEST_F(StylePresetSheetTest, DeletingAPresetLeavesTheSeriesThatUsedItWithNone)
{
    const qint64 used = preset("Used", "novel", "{}");
    const qint64 other = preset("Other", "comic", "{}");
    auto db = runTask(DatabaseController::instance().database());
    // Both tables refer to presets in the same three columns but differ in one other column,
    // cover_id or library_id, which the insert fills with 0. Table and column names cannot be
    // bound as SQL parameters, so they are put into the text, while the ids are bound.
    for (const char* table : {"Series", "StreamSeries"}) {
        const QString owner = lit(table) == lit("Series") ? lit("cover_id") : lit("library_id");
        // The novel preset is also placed in the pdf column. Deleting it must therefore clear each
        // column that holds its id, not just the one for its own type, and keep the comic column,
        // which holds another id.
        runTask(db->rawUpdate(lit("INSERT INTO %1 (series_name, %2, novel_style_preset_id, comic_style_preset_id, "
                                  "pdf_style_preset_id) VALUES ('a', 0, ?, ?, ?)")
                                  .arg(lit(table), owner),
                              QVariantList{used, other, used}));
    }
    StylePresetSheet* sheet = open(StylePresetReaderType::novel);
    // The novel sheet lists only "Used", so this is that preset's button.
    sheet->findChild<QToolButton*>(lit("stylePresetDelete"))->click();
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->presets().isEmpty(); }));
    EXPECT_NE(sheet->findChild<QWidget*>(lit("stylePresetEmpty")), nullptr);
    for (const char* table : {"Series", "StreamSeries"}) {
        SCOPED_TRACE(table);
        const SqlRows rows = runTask(db->rawQuery(
            lit("SELECT novel_style_preset_id, comic_style_preset_id, pdf_style_preset_id FROM %1").arg(lit(table))));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows[0].value(lit("novel_style_preset_id")).isNull());
        EXPECT_TRUE(rows[0].value(lit("pdf_style_preset_id")).isNull());
        EXPECT_EQ(rows[0].value(lit("comic_style_preset_id")).toLongLong(), other);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM StylePresets").toInt(), 1);
}

TEST_F(StylePresetSheetTest, SelectionModeOffersNoneAndClosesWithTheChoice)
{
    const qint64 id = preset("Wide", "pdf", "{}");
    struct Case {
        const char* name;
        std::optional<qint64> selected;
        bool pickNone;
    };
    for (const Case& c : {Case{"none selected, a preset chosen", std::nullopt, false},
                          Case{"a preset selected, none chosen", id, true}}) {
        SCOPED_TRACE(c.name);
        // Two levels tell apart "nothing chosen yet" (outer empty) and "none chosen" (outer set,
        // inner empty).
        std::optional<std::optional<qint64>> chosen;
        DefaultModalBottomSheet::Options options;
        options.context = host_.get();
        options.builder = [&chosen, &c]() -> QWidget* {
            return new StylePresetSheet(
                StylePresetReaderType::pdf,
                [&chosen](std::optional<StylePreset> preset) -> QCoro::Task<> {
                    // Both branches yield an optional id, so choosing none still sets the outer
                    // optional. Assigning a bare nullopt would clear it, and the wait below would
                    // run out.
                    chosen = preset ? std::optional<qint64>(preset->presetId) : std::nullopt;
                    // The callback is not itself a coroutine: it records the choice as soon as it
                    // is called, then returns a task with nothing left to do.
                    return []() -> QCoro::Task<> { co_return; }();
                },
                c.selected);
        };
        DefaultModalBottomSheet::showPointerInterceptor(std::move(options), {});
        DefaultModalBottomSheet* shown = DefaultModalBottomSheet::openOver(host_.get());
        ASSERT_NE(shown, nullptr);
        auto* sheet = qobject_cast<StylePresetSheet*>(shown->content());
        ASSERT_TRUE(processEventsUntil([sheet] { return sheet->isLoaded(); }));
        EXPECT_EQ(sheet->saveButton(), nullptr);
        ASSERT_EQ(sheet->presetButtons().size(), 1);
        EXPECT_EQ(sheet->noneButton()->isChecked(), !c.selected);
        EXPECT_EQ(sheet->presetButtons().front()->isChecked(), c.selected.has_value());
        (c.pickNone ? sheet->noneButton() : sheet->presetButtons().front())->click();
        // The choice must arrive and the bottom sheet must close by itself; the test does not
        // close it.
        ASSERT_TRUE(processEventsUntil([&] { return chosen.has_value() && shown->isClosed(); }));
        EXPECT_EQ(*chosen, c.pickNone ? std::nullopt : std::optional<qint64>(id));
        drainEvents();
    }
}

TEST_F(StylePresetSheetTest, ABookFollowingItsSeriesStyleKeepsItsEditsToItself)
{
    auto db = runTask(DatabaseController::instance().database());
    const auto book = [&](const char* name) {
        return runTask(db->insert(lit("Books"), SqlValues{{lit("name"), lit(name)},
                                                          {lit("author"), lit("A")},
                                                          {lit("joinTime"), lit("2024-1-1")},
                                                          {lit("type"), lit("epub")},
                                                          {lit("themeColor"), lit("0xFF888888")},
                                                          {lit("readStatus"), lit("unread")}}));
    };
    const qint64 inSeries = book("In a series");
    const qint64 alone = book("Alone");
    const int owner = 0;
    // The series' preset is the book's reader style; the book has none of its own.
    auto series = std::make_shared<BookStyleMap>(BookStyleMap{{lit("fontSize"), lit("22")}, {lit("spacing"), lit("1.4")}});
    main_->activateReaderStyle(inSeries, false, nullptr, &owner, series);
    // With the series style active and no style of the book's own, the change starts from the
    // series' values: fontSize 22 becomes 30 and spacing 1.4 is copied, and both are saved in the
    // book's row.
    runTask(main_->putData(lit("fontSize"), lit("30")));
    EXPECT_EQ(stored("fontSize"), lit("30")) << "the change reads back";
    const auto own = BookStyleMap::fromJsonObjectText(
        runTask(Ops::queryData(inSeries)).front().value(lit("bookStyle")).toString());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->value(lit("fontSize")), lit("30"));
    EXPECT_EQ(own->value(lit("spacing")), lit("1.4")) << "the series' other values come along";
    main_->deactivateBookStyle();

    main_->activateReaderStyle(alone, false, nullptr, &owner, nullptr);
    // With neither a book style nor a series style, the read falls through to the global value.
    // That is still unset, which shows that the 30 above went to the first book alone.
    EXPECT_EQ(stored("fontSize"), lit("(none)")) << "other books keep the global value";
    main_->deactivateBookStyle();
}
