/*
 * Opens a comic with its style sheet on top, works the rows of that sheet and checks the outcome
 * in the page's controller, in the stored settings and in the sheet itself. Rows are found by
 * their translated titles and driven through their menus and switches. Storing is asynchronous, so
 * most checks run the event loop until the expected value appears. The fixture gives each test a
 * comic page in single page mode with the sheet already open; tests that need a fresh page replace
 * it.
 */
#include "app/user_page/read_pages/edit_comic_style_page.h"

#include "app/generated/l10n.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/service/reader_theme_service.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_page/read_pages/reader_background_theme_settings.h"
#include "app/user_widget/read_widget/reader_image_effects_settings.h"
#include "app/user_widget/read_widget/reader_page_texture_preview.h"
#include "app/user_widget/read_widget/reader_page_texture_settings.h"
#include "app/user_widget/read_widget/theme_item.h"
#include "app/user_widget/read_widget/reader_page_color_picker.h"
#include "app/user_page/read_pages/reader_theme_editor.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/select_menu.h"
#include "platform/animation_clock.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/keep_screenshot.h"

#include <QCheckBox>
#include <QDialog>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The helpers choose and flip contain assertions, which leave only the helper and not the calling
// test. A missing row is thus reported there, and the test goes on to its own checks.
class ComicStylePageTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // Book styles reach the Books rows only through the library's own database.
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        AnimationClock::setDefaultClock(&clock_);
        // The cache is shared by the whole process, so pictures decoded for an earlier test are
        // dropped.
        DecodedImageCache::shared().clear();
        // Stored before the page is created, so the page starts in this mode. It is also the value
        // that the preset test later finds in the saved style.
        runTask(main_->putData(QStringLiteral("readPageMode"), QStringLiteral("singlePage")));
        QList<QImage> pictures;
        // Six small pictures with hues from 0 to 250 in steps of 50, so no two pages have the same
        // colour.
        for (int i = 0; i < 6; ++i) {
            QImage image(30, 40, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 50, 200, 200));
            pictures.append(image);
        }
        book_ = addPictureComic(pictures);
        page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book_, documents(), 0, {}, {}});
        page_->resize(400, 600);
        page_->show();
        EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() == QLatin1String("pages"); }));
        page_->showEditComicStylePage();
        // The sheet is looked up through the window, not through the page, because it is shown
        // over the page and appears only after some event processing.
        EXPECT_TRUE(processEventsUntil([this] { return page_->window()->findChild<EditComicStylePage*>() != nullptr; }));
        style_ = page_->window()->findChild<EditComicStylePage*>();
    }
    void TearDown() override
    {
        // An open sheet is closed first: its waiting opener ends with it.
        if (DefaultModalBottomSheet* sheet = page_ ? DefaultModalBottomSheet::openOver(page_.get()) : nullptr) {
            sheet->close();
            drainEvents();
        }
        // The page goes while its clock is still installed; the default clock is reset only after
        // the queued deletions have run.
        page_.reset();
        drainEvents();
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }
    // Looks the controller up through page_ on each call, since some tests replace the page. A
    // reference kept across such a change would dangle.
    ComicReadPageController& controller() { return *page_->controller(); }
    void choose(const QString& row, const QString& value)
    {
        auto* item = qobject_cast<SelectionSettingsItem*>(style_->control(row));
        ASSERT_NE(item, nullptr) << row.toStdString();
        // Emits the signal of a finished choice instead of opening the menu and clicking an entry,
        // so no popup has to be handled.
        emit item->menu()->picked(QVariant(value));
        drainEvents();
    }
    void flip(const QString& row, bool on)
    {
        auto* item = qobject_cast<SwitchSettingsItem*>(style_->control(row));
        ASSERT_NE(item, nullptr) << row.toStdString();
        item->toggle()->setChecked(on);
        drainEvents();
    }
    // The fallback "(none)" shows that a key was not stored, which an empty string or a default
    // value could not tell apart from a stored one.
    QString stored(const QString& key) { return runTask(main_->getData(key, QStringLiteral("(none)"))); }

    MainController* main_ = nullptr;
    ManualAnimationClock clock_;
    Book book_;
    std::unique_ptr<ComicReadPage> page_;
    // Belongs to the sheet in the page's window, not to the fixture. It is no longer valid once
    // the sheet is closed or the page replaced.
    EditComicStylePage* style_ = nullptr;
};

TEST_F(ComicStylePageTest, ThePaginationModeSwitchesTheViewAndKeepsThePage)
{
    const S& texts = S::texts();
    controller().jumpToPage(3, false);
    ASSERT_TRUE(processEventsUntil([&] { return controller().lastRead == 3; }));
    choose(texts.flowMode(), QStringLiteral("verticalScroll"));
    EXPECT_EQ(controller().readMode, ReadMode::verticalScroll);
    EXPECT_EQ(stored(QStringLiteral("readPageMode")), QStringLiteral("verticalScroll"));
    ASSERT_NE(page_->scrollView(), nullptr);
    // The switch to the scrolled view includes a jump to the current page. Position and page are
    // compared only once that jump is over, since values in between would not be final.
    ASSERT_TRUE(processEventsUntil([&] { return !controller().isVerticalJumping; }));
    EXPECT_EQ(controller().lastRead, 3);
    // The top of the view lies exactly at the offset the controller calculates for page 3, not
    // merely somewhere within that page.
    EXPECT_EQ(page_->scrollView()->position()->pixels(), controller().cumulativeOffset(3));

    choose(texts.flowMode(), QStringLiteral("singlePage"));
    ASSERT_NE(page_->pager(), nullptr);
    EXPECT_EQ(controller().lastRead, 3);
}

TEST_F(ComicStylePageTest, DependentRowsFollowTheirSettingAndExclusiveSwitchesTurnEachOtherOff)
{
    const S& texts = S::texts();
    EXPECT_FALSE(style_->isShown(texts.smartSplit()));
    flip(texts.splitPage(), true);
    EXPECT_TRUE(style_->isShown(texts.smartSplit()));
    EXPECT_EQ(stored(QStringLiteral("splitPage")), QStringLiteral("true"));

    EXPECT_FALSE(style_->isShown(texts.smoothFilterAlgorithm()));
    // The switch for one filter goes on first, so that turning on the other has something to turn
    // off. Both directions are tried, each checked in the controller and in the store: a change
    // made only in memory would come back when the comic is opened again.
    flip(texts.waifu2xEnhance(), true);
    flip(texts.smoothFilter(), true);
    EXPECT_TRUE(style_->isShown(texts.smoothFilterAlgorithm()));
    EXPECT_FALSE(controller().waifu2xEnhanceEnabled);
    EXPECT_EQ(stored(QStringLiteral("waifu2xEnhance")), QStringLiteral("false"));
    flip(texts.waifu2xEnhance(), true);
    EXPECT_FALSE(controller().smoothFilter);
    EXPECT_EQ(stored(QStringLiteral("smoothFilter")), QStringLiteral("false"));
    // This row was not touched directly. It disappears because its parent setting was turned off
    // by the rival switch.
    EXPECT_FALSE(style_->isShown(texts.smoothFilterAlgorithm()));

    EXPECT_FALSE(style_->isShown(texts.edgeTrimColor()));
    flip(texts.edgeTrim(), true);
    EXPECT_TRUE(style_->isShown(texts.edgeTrimColor()));
    EXPECT_TRUE(style_->isShown(texts.edgeTrimAggressive()));
}

TEST_F(ComicStylePageTest, TheOptimizedWidthStepsByFiftyWithinItsRange)
{
    QWidget* row = style_->control(S::texts().scrollOptimizationWidth());
    ASSERT_NE(row, nullptr);
    auto* plus = row->findChild<QToolButton*>(QStringLiteral("plus"));
    auto* minus = row->findChild<QToolButton*>(QStringLiteral("minus"));
    plus->click();
    // One click on plus takes the width from 1000 to 1050. The controller and the store are
    // awaited separately, because the new value can show in the controller before it has been
    // written.
    EXPECT_TRUE(processEventsUntil([&] { return controller().scrollOptimizationWidth == 1050; }));
    EXPECT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicScrollOptimizationWidth")) == "1050"; }));
    // At 3840 the plus button is off while minus still works. The value is set through the
    // controller, which also shows that the buttons follow changes made outside the row.
    runTask(controller().setScrollOptimizationWidth(3840));
    EXPECT_FALSE(plus->isEnabled());
    EXPECT_TRUE(minus->isEnabled());
    runTask(controller().setScrollOptimizationWidth(100));
    // A value below the range is raised to its lower end: 100 becomes 320, and minus is off there.
    EXPECT_EQ(controller().scrollOptimizationWidth, 320);
    EXPECT_FALSE(minus->isEnabled());
}

TEST_F(ComicStylePageTest, AnIndependentStyleIsStoredWithTheBookAndDroppedAgain)
{
    flip(S::texts().independentStyle(), true);
    // The style column turns from NULL to a value when the book gets its own style. The next flip
    // must wait for this, or it could still be stored globally.
    ASSERT_TRUE(processEventsUntil([&] {
        return !row(QStringLiteral("SELECT bookStyle FROM Books WHERE book_id = ?"), {book_.bookId}).value("bookStyle").isNull();
    }));
    // Now a change lands in the book's style, not the global settings.
    flip(S::texts().showPageNumber(), false);
    // The pointer is null while no book style is active, so it is tested before the value is read.
    EXPECT_TRUE(processEventsUntil([&] { return main_->activeBookStyle() && main_->activeBookStyle()->value(QStringLiteral("showPageNumber")) == QStringLiteral("false"); }));
    // Reads past the book's style. The answer "(none)" proves that the global key was not written
    // by the flip above.
    EXPECT_EQ(runTask(main_->getGlobalData(QStringLiteral("showPageNumber"), QStringLiteral("(none)"))), QStringLiteral("(none)"));

    flip(S::texts().independentStyle(), false);
    ASSERT_TRUE(processEventsUntil([&] {
        return row(QStringLiteral("SELECT bookStyle FROM Books WHERE book_id = ?"), {book_.bookId}).value("bookStyle").isNull();
    }));
    // The global values are read again.
    EXPECT_TRUE(processEventsUntil([&] { return controller().showPageNumber; }));
}

TEST_F(ComicStylePageTest, TheThemeRowsStoreTheirKeysAndRecolourThePage)
{
    ReaderBackgroundThemeSettings* theme = style_->themeSettings();
    ASSERT_NE(theme, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return theme->isLoaded(); }));
    // Finds a swatch by its tooltip and gives null if there is none. It searches the palette anew
    // on each call, because the items can be rebuilt when the themes reload and an old pointer
    // would then dangle.
    const auto swatch = [&](const QString& name) -> ThemeItem* {
        for (ThemeItem* item : theme->paletteItems()) {
            if (item->toolTip() == name) {
                return item;
            }
        }
        return nullptr;
    };
    ASSERT_NE(swatch(S::texts().grey()), nullptr);
    drainEvents();
    keepScreenshot(*page_->window(), QStringLiteral("comic-theme-panel"));
    QTest::mouseClick(swatch(S::texts().grey()), Qt::LeftButton);
    // The click only starts the change. The stored key, the controller's colour and the marked
    // swatch are each awaited, as they need not change in the same step.
    ASSERT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicReadTheme")) == QLatin1String("grey"); }));
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("grey"); }));
    EXPECT_EQ(page_->palette().color(QPalette::Window), ReaderThemeService::backgroundColor("grey"));
    EXPECT_TRUE(processEventsUntil([&] { return swatch(S::texts().grey()) && swatch(S::texts().grey())->isSelected(); }));

    theme->followSystem()->toggle()->click();
    EXPECT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicReadThemeAutoSwitch")) == QLatin1String("true"); }));
    // Each row pairs the member function that returns a menu with the key it should write and the
    // theme to pick, so that day and night run through the same loop.
    const struct {
        SelectionSettingsItem* (ReaderBackgroundThemeSettings::*row)() const;
        const char* key;
        const char* id;
    } rows[] = {{&ReaderBackgroundThemeSettings::day, "comicReadThemeDay", "white"},
                {&ReaderBackgroundThemeSettings::night, "comicReadThemeNight", "orange"}};
    // Each theme's entry reads in the menu's own colour beside a swatch of its page colour:
    // titles in the page colour left "White" white on the white menu.
    for (const SelectMenuEntry& entry : theme->day()->menu()->entries()) {
        SCOPED_TRACE(entry.title.toStdString());
        EXPECT_FALSE(entry.color.has_value());
        // The entry with an empty value stands for no particular theme and has no page colour to
        // show.
        if (entry.value.toString().isEmpty()) {
            continue;
        }
        ASSERT_TRUE(entry.leading);
        // leading() builds a new widget on each call and leaves it to the caller, so the pointer
        // here deletes it.
        std::unique_ptr<QWidget> swatchShown(entry.leading());
        const QColor page = swatchShown->property("swatchColour").value<QColor>();
        if (entry.value.toString() == QLatin1String("white")) {
            EXPECT_EQ(page, QColor(Qt::white));
        }
        EXPECT_TRUE(page.isValid());
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        // The settings must be enabled again before the next pick, otherwise a pick could arrive
        // while the previous one is still being handled.
        ASSERT_TRUE(processEventsUntil([&] { return theme->isEnabled(); }));
        emit (theme->*r.row)()->menu()->picked(QVariant(QLatin1String(r.id)));
        EXPECT_TRUE(processEventsUntil([&] { return stored(QLatin1String(r.key)) == QLatin1String(r.id); }));
    }
    // The window is light: the day theme is in force.
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("white"); }));
    // A tap on a swatch while the switch is on turns it off and applies that theme at once.
    ASSERT_TRUE(processEventsUntil([&] { return swatch(S::texts().grey()) != nullptr; }));
    QTest::mouseClick(swatch(S::texts().grey()), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicReadThemeAutoSwitch")) == QLatin1String("false"); }));
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("grey"); }));

    // Opened again, the comic starts in the stored theme.
    DefaultModalBottomSheet::openOver(page_.get())->close();
    drainEvents();
    // Built from the same book after the sheet is closed, so the grey background can come only
    // from the stored settings. The old page is destroyed here, and style_ and `theme` with it.
    page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book_, documents(), 0, {}, {}});
    page_->resize(400, 600);
    page_->show();
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("grey"); }));
}

TEST_F(ComicStylePageTest, TheThemeEditorSavesNewAndEditedThemesAndKeepsTheLastOne)
{
    ReaderBackgroundThemeSettings* theme = style_->themeSettings();
    ASSERT_NE(theme, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return theme->isLoaded(); }));
    // Reads one column of one theme as text. The column name is put into the statement because SQL
    // cannot bind names as parameters; the theme id is bound.
    const auto column = [&](const QString& id, const char* name) {
        return row(QStringLiteral("SELECT %1 FROM Themes WHERE uniqueId = ?").arg(QLatin1String(name)), {id}).value(QLatin1String(name)).toString();
    };
    // A right click opens the editor of that theme and selects nothing.
    ThemeItem* orange = theme->paletteItems().value(0);
    ASSERT_NE(orange, nullptr);
    QTest::mouseClick(orange, Qt::RightButton);
    ReaderThemeEditor* editor = nullptr;
    // The assignment inside the condition keeps the pointer that ended the wait, so no second
    // search is needed.
    ASSERT_TRUE(processEventsUntil([&] { return (editor = page_->window()->findChild<ReaderThemeEditor*>()) != nullptr; }));
    EXPECT_EQ(stored(QStringLiteral("comicReadTheme")), QStringLiteral("(none)")) << "nothing chosen";
    drainEvents();
    keepScreenshot(*page_->window(), QStringLiteral("comic-theme-editor"));
    auto* choice = editor->findChild<ReaderPageTextureSettings*>();
    ASSERT_NE(choice, nullptr);
    choice->choose(QStringLiteral("paper"));
    drainEvents();
    auto* preview = editor->findChild<ReaderPageTexturePreview*>();
    ASSERT_NE(preview, nullptr);
    // The preview follows the choice at once while the table keeps its old value, so an editor
    // closed without saving changes nothing.
    EXPECT_EQ(preview->texture(), ReaderPageTexture::paper);
    EXPECT_EQ(column(QStringLiteral("orange"), "pageTexture"), QStringLiteral("none")) << "nothing stored before Save";
    // A colour with alpha keeps only its red, green and blue; the current theme repaints at once.
    editor->setBackgroundColor(QColor(0x20, 0x20, 0x20, 40));
    // Saving closes the editor, which may be deleted or only hidden by the time of the check. The
    // QPointer makes both outcomes readable without touching a deleted object.
    QPointer<ReaderThemeEditor> open(editor);
    editor->findChild<QPushButton*>(QStringLiteral("theme-save"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return column(QStringLiteral("orange"), "pageTexture") == QLatin1String("paper"); }));
    EXPECT_EQ(column(QStringLiteral("orange"), "bgColor"), QStringLiteral("202020"));
    EXPECT_EQ(column(QStringLiteral("orange"), "fontColor"), QStringLiteral("dark")) << "light text on a dark page";
    // No theme key is stored, yet the comic takes the new colour, because the orange theme is the
    // one in force when nothing was chosen.
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == QColor(0x20, 0x20, 0x20); }));
    EXPECT_TRUE(processEventsUntil([&] { return open.isNull() || !open->isVisible(); }));
    // Waits for the list and the swatches, since both are rebuilt after saving. The earlier
    // `orange` pointer is not used again; the first swatch is fetched anew.
    ASSERT_TRUE(processEventsUntil([&] { return theme->themes().size() == 3 && theme->paletteItems().size() == 3; }));
    EXPECT_EQ(theme->paletteItems().value(0)->toolTip(), QStringLiteral("#202020")) << "an edited built-in is named by its colour";

    // A new theme: white gets dark text and is not selected.
    QTest::mouseClick(theme->addButton(), Qt::LeftButton);
    // The editor just closed may still be found in the window. One without a delete button can
    // only be the editor for a new theme, so the wait looks for that.
    ASSERT_TRUE(processEventsUntil([&] {
        editor = page_->window()->findChild<ReaderThemeEditor*>();
        return editor && editor->findChild<QPushButton*>(QStringLiteral("theme-delete")) == nullptr;
    }));
    editor->findChild<QPushButton*>(QStringLiteral("theme-save"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return theme->themes().size() == 4; }));
    const QVariantMap added = theme->themes().back();
    // The stored value names the kind of page and not the colour of its text: "light" goes with
    // dark letters on white, just as "dark" above goes with light letters on 0x202020.
    EXPECT_EQ(added.value(QStringLiteral("fontColor")).toString(), QStringLiteral("light"));
    EXPECT_EQ(added.value(QStringLiteral("fontOpacity")).toString(), QStringLiteral("100"));
    EXPECT_EQ(stored(QStringLiteral("comicReadTheme")), QStringLiteral("(none)")) << "a new theme is not selected";

    // Deleting the current theme falls back to the first remaining row; down to one theme,
    // its delete button is off and the table keeps it.
    const auto removeVia = [&](const QString& id) {
        // The helper opens a theme's editor, presses delete if it can and returns whether it
        // could. With the button off it closes the sheet itself, so that no editor is left open
        // for the next call.
        ReaderThemeEditor* doomed = theme->openEditor(id);
        drainEvents();
        QPushButton* remove = doomed->findChild<QPushButton*>(QStringLiteral("theme-delete"));
        EXPECT_NE(remove, nullptr);
        const bool enabled = remove && remove->isEnabled();
        if (enabled) {
            remove->click();
        } else if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(doomed)) {
            sheet->close();
        }
        drainEvents();
        return enabled;
    };
    ASSERT_TRUE(removeVia(QStringLiteral("orange")));
    ASSERT_TRUE(processEventsUntil([&] { return theme->themes().size() == 3; }));
    // The key was unset until now. Deleting the theme in force writes the id of the first
    // remaining theme to it.
    EXPECT_EQ(stored(QStringLiteral("comicReadTheme")), theme->themes().front().value(QStringLiteral("uniqueId")).toString());
    // Deletes from the back, so the current theme at the front survives. Three themes become two
    // and then one, and each round waits for the list to shrink before the last id is read again.
    while (theme->themes().size() > 1) {
        const qsizetype before = theme->themes().size();
        ASSERT_TRUE(removeVia(theme->themes().back().value(QStringLiteral("uniqueId")).toString()));
        ASSERT_TRUE(processEventsUntil([&] { return theme->themes().size() == before - 1; }));
    }
    EXPECT_FALSE(removeVia(theme->themes().front().value(QStringLiteral("uniqueId")).toString()));
    // Counts the rows in the table as well, because the list in the panel alone would not show
    // that the last theme is still stored.
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) AS n FROM Themes")).value(QStringLiteral("n")).toInt(), 1);
}

TEST_F(ComicStylePageTest, TheImageEffectsEditorSetsAndStoresTheEffects)
{
    ReaderImageEffectsSettings* effects = style_->imageEffects();
    ASSERT_NE(effects, nullptr);
    auto* shadow = effects->findChild<QCheckBox*>(QStringLiteral("imageEffect_shadow"));
    ASSERT_NE(shadow, nullptr);
    shadow->click();
    // Compares the stored text with the controller's own encoding, so the test does not depend on
    // the format and ends only when both sides agree.
    ASSERT_TRUE(processEventsUntil(
        [&] { return stored(QStringLiteral("comicImageEffects")) == controller().imageEffects.encode(); }));
    // Rules out that the click had no effect and merely stored the defaults. Decoding the stored
    // text must then give the same effects back, so nothing is lost on the way.
    EXPECT_FALSE(controller().imageEffects == ReaderImageEffects());
    EXPECT_EQ(ReaderImageEffects::decode(stored(QStringLiteral("comicImageEffects"))), controller().imageEffects);
}

TEST_F(ComicStylePageTest, AStylePresetIsSavedAppliedAndDeleted)
{
    int applied = 0;
    // Counts the calls, so that applying a preset twice by mistake would not pass for one
    // application.
    style_->onPresetApplied = [&] { ++applied; };
    QWidget* presets = style_->control(S::texts().stylePresets());
    QTest::mouseClick(presets, Qt::LeftButton, {}, presets->rect().center());
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<StylePresetSheet*>() != nullptr; }));
    StylePresetSheet* sheet = page_->window()->findChild<StylePresetSheet*>();
    // An empty list before loading has finished would prove nothing, so the check for no presets
    // waits for this flag.
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isLoaded(); }));
    EXPECT_TRUE(sheet->presetButtons().isEmpty());

    // The name is asked in a dialog: a blank one keeps it open and saves nothing.
    sheet->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->nameField() != nullptr; }));
    // Three spaces are not an empty string; the name counts as blank because it is trimmed before
    // it is checked.
    sheet->nameField()->setText(QStringLiteral("   "));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    drainEvents();
    ASSERT_NE(sheet->nameField(), nullptr);
    EXPECT_TRUE(row(QStringLiteral("SELECT * FROM StylePresets WHERE reader_type = 'comic'")).isEmpty());
    sheet->nameField()->setText(QStringLiteral("  Single pages "));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->presetButtons().size() == 1; }));
    EXPECT_EQ(sheet->presets().front().name, QStringLiteral("Single pages")) << "stored trimmed";
    const QString data =
        row(QStringLiteral("SELECT style_data FROM StylePresets WHERE reader_type = 'comic'")).value(QStringLiteral("style_data")).toString();
    EXPECT_TRUE(data.contains(QStringLiteral("\"readPageMode\":\"singlePage\""))) << data.toStdString();

    // Moves the setting away from the value in the preset. Otherwise applying the preset would
    // leave everything as it was and the check below could not fail.
    runTask(main_->putData(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll")));
    sheet->presetButtons()[0]->click();
    ASSERT_TRUE(processEventsUntil([&] { return applied == 1; }));
    EXPECT_EQ(stored(QStringLiteral("readPageMode")), QStringLiteral("singlePage"));

    sheet->findChild<QAbstractButton*>(QStringLiteral("stylePresetDelete"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->presetButtons().isEmpty(); }));
    // This query has no reader type filter, so it also shows that no preset was left under another
    // type.
    EXPECT_TRUE(row(QStringLiteral("SELECT * FROM StylePresets")).isEmpty());
}

TEST_F(ComicStylePageTest, AColourIsPickedFromTheComicPageByKeysAndPointer)
{
    // The ImageMagick-made comic: its first page is plain red, 60 by 90.
    const Book comic = addComic(Fixture::cbz);
    // The sheet opened by the fixture belongs to the old page and is closed before that page is
    // replaced.
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page_.get())) {
        sheet->close();
        drainEvents();
    }
    page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{comic, documents(), 0, {}, {}});
    page_->resize(400, 600);
    page_->show();
    ASSERT_TRUE(processEventsUntil([this] { return page_->stateName() == QLatin1String("pages"); }));
    // The state "pages" does not promise that the first picture is already painted. The capture is
    // repeated until its centre is red, so the later checks work on a finished page.
    ASSERT_TRUE(processEventsUntil([this] {
        const std::optional<QImage> shot = captureReaderPageImage(page_->pageView());
        return shot && shot->pixelColor(shot->width() / 2, shot->height() / 2) == QColor(Qt::red);
    }));
    const std::optional<QImage> shot = captureReaderPageImage(page_->pageView());
    EXPECT_EQ(shot->format(), QImage::Format_RGBA8888);
    EXPECT_LE(shot->width(), 400) << "no more than one pixel per logical pixel";

    // The picker is a local object and a child of the page. It is destroyed at the end of the
    // test, before TearDown deletes the page, so the page does not delete it a second time.
    ReaderPageColorPicker picker(page_->pageView(), QColor(Qt::white), page_.get());
    picker.show();
    // Success and failure both end the wait, so a failed capture is reported at once by the next
    // assertion.
    ASSERT_TRUE(processEventsUntil([&] { return picker.isCaptured() || picker.captureFailed(); }));
    ASSERT_TRUE(picker.isCaptured());
    const QImage& image = picker.image();
    // Before the first key nothing has been picked, so the initial colour stands although the page
    // under the centre is red.
    EXPECT_EQ(picker.currentColor(), QColor(Qt::white)) << "the colour it was opened with";
    QTest::keyClick(picker.imageArea(), Qt::Key_Right);
    // The first arrow key counts from the centre of the image. In an image of 400 by 600 pixels,
    // Right selects (201, 300), and Up then selects (201, 299).
    EXPECT_EQ(picker.selectedPixel(), QPoint(image.width() / 2 + 1, image.height() / 2));
    EXPECT_EQ(picker.currentColor(), QColor(Qt::red));
    QTest::keyClick(picker.imageArea(), Qt::Key_Up);
    EXPECT_EQ(picker.selectedPixel(), QPoint(image.width() / 2 + 1, image.height() / 2 - 1));
    // A drag past the right edge takes the edge pixel.
    QTest::mousePress(picker.imageArea(), Qt::LeftButton, {}, QPoint(5, 5));
    // A move during a drag reports no button as its cause but the left one as held, so the event
    // is built by hand. It lies 40 pixels beyond the right edge of the image area.
    QMouseEvent move(QEvent::MouseMove, QPointF(picker.imageArea()->width() + 40, 10), QPointF(), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(picker.imageArea(), &move);
    // The position is limited to the last column, which is 399 in an image 400 pixels wide. An
    // index equal to the width would lie outside the image.
    EXPECT_EQ(picker.selectedPixel()->x(), image.width() - 1);
    EXPECT_TRUE(picker.confirmButton()->isEnabled());

    // Nothing shown: the picker says the page is not ready and offers no confirm.
    QWidget empty;
    empty.resize(100, 100);
    // A plain widget has no reader page to capture. The failure arrives through the event loop,
    // and the confirm button stays off because there is no pixel to take a colour from.
    ReaderPageColorPicker none(&empty, QColor(Qt::white), page_.get());
    none.show();
    ASSERT_TRUE(processEventsUntil([&] { return none.captureFailed(); }));
    EXPECT_FALSE(none.confirmButton()->isEnabled());
}
