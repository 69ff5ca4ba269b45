#include "app/user_page/read_pages/edit_comic_style_page.h"

#include "app/generated/l10n.h"
#include "app/library_main_controller_database.h"
#include "app/page_controller/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_page/read_pages/style_preset_sheet.h"
#include "app/service/reader_theme_service.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/reader_background_theme_settings.h"
#include "app/user_widget/read_widget/reader_image_effects_settings.h"
#include "app/user_widget/read_widget/reader_page_texture_preview.h"
#include "app/user_widget/read_widget/reader_page_texture_settings.h"
#include "platform/animation_clock.h"
#include "tests/support/comic_test_library.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class ComicStylePageTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // Book styles reach the Books rows only through the library's own database.
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        AnimationClock::setDefaultClock(&clock_);
        DecodedImageCache::shared().clear();
        runTask(main_->putData(QStringLiteral("readPageMode"), QStringLiteral("singlePage")));
        QList<QImage> pictures;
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
        page_.reset();
        drainEvents();
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }
    ComicReadPageController& controller() { return *page_->controller(); }
    void choose(const QString& row, const QString& value)
    {
        auto* box = qobject_cast<QComboBox*>(style_->control(row));
        ASSERT_NE(box, nullptr) << row.toStdString();
        const int index = box->findData(value);
        ASSERT_GE(index, 0);
        box->setCurrentIndex(index);
        emit box->activated(index);
        drainEvents();
    }
    void flip(const QString& row, bool on)
    {
        auto* box = qobject_cast<QCheckBox*>(style_->control(row));
        ASSERT_NE(box, nullptr) << row.toStdString();
        box->setChecked(on);
        drainEvents();
    }
    QString stored(const QString& key) { return runTask(main_->getData(key, QStringLiteral("(none)"))); }

    MainController* main_ = nullptr;
    ManualAnimationClock clock_;
    Book book_;
    std::unique_ptr<ComicReadPage> page_;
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
    ASSERT_TRUE(processEventsUntil([&] { return !controller().isVerticalJumping; }));
    EXPECT_EQ(controller().lastRead, 3);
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
    flip(texts.waifu2xEnhance(), true);
    flip(texts.smoothFilter(), true);
    EXPECT_TRUE(style_->isShown(texts.smoothFilterAlgorithm()));
    EXPECT_FALSE(controller().waifu2xEnhanceEnabled);
    EXPECT_EQ(stored(QStringLiteral("waifu2xEnhance")), QStringLiteral("false"));
    flip(texts.waifu2xEnhance(), true);
    EXPECT_FALSE(controller().smoothFilter);
    EXPECT_EQ(stored(QStringLiteral("smoothFilter")), QStringLiteral("false"));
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
    auto* plus = row->findChild<QPushButton*>(QStringLiteral("plus"));
    auto* minus = row->findChild<QPushButton*>(QStringLiteral("minus"));
    plus->click();
    EXPECT_TRUE(processEventsUntil([&] { return controller().scrollOptimizationWidth == 1050; }));
    EXPECT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicScrollOptimizationWidth")) == "1050"; }));
    runTask(controller().setScrollOptimizationWidth(3840));
    EXPECT_FALSE(plus->isEnabled());
    EXPECT_TRUE(minus->isEnabled());
    runTask(controller().setScrollOptimizationWidth(100));
    EXPECT_EQ(controller().scrollOptimizationWidth, 320);
    EXPECT_FALSE(minus->isEnabled());
}

TEST_F(ComicStylePageTest, AnIndependentStyleIsStoredWithTheBookAndDroppedAgain)
{
    flip(S::texts().independentStyle(), true);
    ASSERT_TRUE(processEventsUntil([&] {
        return !row(QStringLiteral("SELECT bookStyle FROM Books WHERE book_id = ?"), {book_.bookId}).value("bookStyle").isNull();
    }));
    // Now a change lands in the book's style, not the global settings.
    flip(S::texts().showPageNumber(), false);
    EXPECT_TRUE(processEventsUntil([&] { return main_->activeBookStyle() && main_->activeBookStyle()->value(QStringLiteral("showPageNumber")) == QStringLiteral("false"); }));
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
    EXPECT_FALSE(theme->day()->isVisibleTo(style_));
    const auto pick = [&](QComboBox* box, const QString& id) {
        const int index = box->findData(id);
        ASSERT_GE(index, 0) << id.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    pick(theme->theme(), QStringLiteral("grey"));
    ASSERT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicReadTheme")) == QLatin1String("grey"); }));
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("grey"); }));
    EXPECT_EQ(page_->palette().color(QPalette::Window), ReaderThemeService::backgroundColor("grey"));

    theme->followSystem()->setChecked(true);
    EXPECT_TRUE(processEventsUntil([&] { return stored(QStringLiteral("comicReadThemeAutoSwitch")) == QLatin1String("true"); }));
    EXPECT_TRUE(theme->day()->isVisibleTo(style_));
    EXPECT_FALSE(theme->theme()->isVisibleTo(style_));
    const struct {
        QComboBox* box;
        const char* key;
        const char* id;
    } rows[] = {{theme->day(), "comicReadThemeDay", "white"}, {theme->night(), "comicReadThemeNight", "orange"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        pick(r.box, QLatin1String(r.id));
        EXPECT_TRUE(processEventsUntil([&] { return stored(QLatin1String(r.key)) == QLatin1String(r.id); }));
    }
    // The window is light: the day theme is in force.
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("white"); }));

    // Opened again, the comic starts in the stored theme. The switch stored the theme it
    // chose, so the theme is stored anew once the switch is off.
    DefaultModalBottomSheet::openOver(page_.get())->close();
    drainEvents();
    runTask(main_->putData(QStringLiteral("comicReadThemeAutoSwitch"), QStringLiteral("false")));
    drainEvents();
    runTask(main_->putData(QStringLiteral("comicReadTheme"), QStringLiteral("grey")));
    page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book_, documents(), 0, {}, {}});
    page_->resize(400, 600);
    page_->show();
    EXPECT_TRUE(processEventsUntil([&] { return controller().backgroundColor == ReaderThemeService::backgroundColor("grey"); }));
}

TEST_F(ComicStylePageTest, TheThemeEditorStoresTheChosenTextureOnlyOnSave)
{
    ReaderBackgroundThemeSettings* theme = style_->themeSettings();
    ASSERT_NE(theme, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return theme->isLoaded(); }));
    const auto texture = [&] {
        return row(QStringLiteral("SELECT pageTexture FROM Themes WHERE uniqueId = ?"), {QStringLiteral("orange")})
            .value("pageTexture")
            .toString();
    };
    ASSERT_TRUE(theme->editButton()->isEnabled());
    QPointer<QDialog> sheet = theme->openEditor();
    ASSERT_NE(sheet, nullptr);
    auto* choice = sheet->findChild<ReaderPageTextureSettings*>();
    ASSERT_NE(choice, nullptr);
    choice->choose(QStringLiteral("paper"));
    drainEvents();
    // The sheet was built again around the chosen texture; nothing is stored yet.
    auto* preview = sheet->findChild<ReaderPageTexturePreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->texture(), ReaderPageTexture::paper);
    EXPECT_EQ(texture(), QStringLiteral("none"));
    sheet->findChild<QPushButton*>(QStringLiteral("readerThemeSave"))->click();
    EXPECT_TRUE(processEventsUntil([&] { return texture() == QLatin1String("paper"); }));
    EXPECT_TRUE(processEventsUntil([&] { return sheet.isNull() || !sheet->isVisible(); }));
}

TEST_F(ComicStylePageTest, TheImageEffectsEditorSetsAndStoresTheEffects)
{
    ReaderImageEffectsSettings* effects = style_->imageEffects();
    ASSERT_NE(effects, nullptr);
    auto* shadow = effects->findChild<QCheckBox*>(QStringLiteral("imageEffect_shadow"));
    ASSERT_NE(shadow, nullptr);
    shadow->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return stored(QStringLiteral("comicImageEffects")) == controller().imageEffects.encode(); }));
    EXPECT_FALSE(controller().imageEffects == ReaderImageEffects());
    EXPECT_EQ(ReaderImageEffects::decode(stored(QStringLiteral("comicImageEffects"))), controller().imageEffects);
}

TEST_F(ComicStylePageTest, AStylePresetIsSavedAppliedAndDeleted)
{
    int applied = 0;
    style_->onPresetApplied = [&] { ++applied; };
    qobject_cast<QPushButton*>(style_->control(S::texts().stylePresets()))->click();
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<StylePresetSheet*>() != nullptr; }));
    StylePresetSheet* sheet = page_->window()->findChild<StylePresetSheet*>();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isLoaded(); }));
    EXPECT_TRUE(sheet->presetButtons().isEmpty());

    // The name is asked in a dialog: a blank one keeps it open and saves nothing.
    sheet->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->nameField() != nullptr; }));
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

    runTask(main_->putData(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll")));
    sheet->presetButtons()[0]->click();
    ASSERT_TRUE(processEventsUntil([&] { return applied == 1; }));
    EXPECT_EQ(stored(QStringLiteral("readPageMode")), QStringLiteral("singlePage"));

    sheet->findChild<QAbstractButton*>(QStringLiteral("stylePresetDelete"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->presetButtons().isEmpty(); }));
    EXPECT_TRUE(row(QStringLiteral("SELECT * FROM StylePresets")).isEmpty());
}
