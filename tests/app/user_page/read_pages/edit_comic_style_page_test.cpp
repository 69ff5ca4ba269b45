#include "app/user_page/read_pages/edit_comic_style_page.h"

#include "app/generated/l10n.h"
#include "app/library_main_controller_database.h"
#include "app/page_controller/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "platform/animation_clock.h"
#include "tests/support/comic_test_library.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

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
