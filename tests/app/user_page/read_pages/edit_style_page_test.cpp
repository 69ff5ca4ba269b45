/*
 * Drives the text reader's style page through its calls and widgets, then checks what reached the
 * preferences, the book's row and the theme list. The fixture registers the controllers, adds one
 * book and builds the page on first use, so a test can store values beforehand. Test values go
 * straight to the main controller, so a test that looks at widgets first reloads the settings with
 * initReaderData() and then fetches the row again. A counter in the apply callback shows whether a
 * change was passed on.
 */
#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/model/book.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/read_pages/native_txt_style_sheet.h"
#include "app/user_page/read_pages/reader_theme_editor.h"
#include "app/user_widget/read_widget/theme_item.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/locale_code.h"
#include "app/model/book.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/toast_recorder.h"

#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QUuid>

namespace {

// Empties the update check at launch, so that starting the settings controller in a test does not
// run the real one.
class QuietStyleSettings : public SettingsPageController {
protected:
    void checkUpdateAtLaunch(bool) override {}
};

QString styleText(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// The text reader's style editor over a real library database and preferences file.
class EditStylePageTest : public ComicLibraryTest {
protected:
    // The settings controller gets its secure storage right after it is registered, before the
    // wait for its initial data, so a test begins with loaded settings.
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        main_ = ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(secure_.initialize());
        std::unique_ptr<SettingsPageController> settings = std::make_unique<QuietStyleSettings>();
        settings_ = ControllerRegistry::instance().put(std::move(settings));
        settings_->setSecureStorageForTesting(&secure_);
        runAwait(settings_->initialDataReady());
        book_ = addComic(Fixture::cbz);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so owner_ and state_ would go before page_,
        // which holds pointers to both. Resetting the page here ends it while they still exist.
        page_.reset();
        ComicLibraryTest::TearDown();
    }
    // Builds the page on the first call and hands back the same one after that. Values stored
    // later need a refresh to be seen, as row() does.
    EditStylePage& page()
    {
        if (!page_) {
            EditStylePage::Values values;
            values.bookId = book_.bookId;
            values.styleOwner = &owner_;
            values.isTxtBook = true;
            values.readState = &state_;
            EditStylePage::Actions actions;
            actions.styleApplied = [this]() -> QCoro::Task<> {
                ++applied_;
                co_return;
            };
            page_ = std::make_unique<EditStylePage>(QStringLiteral("reader"), values, actions);
            page_->resize(500, 800);
            page_->show();
        }
        return *page_;
    }
    // An unknown key fails the test but lets it run on with a default Stepper, because ADD_FAILURE
    // does not return.
    static EditStylePage::Stepper stepper(const char* key)
    {
        for (const EditStylePage::Stepper& s : EditStylePage::steppers()) {
            if (s.key == QLatin1String(key)) {
                return s;
            }
        }
        ADD_FAILURE() << "no stepper " << key;
        return {};
    }
    void setting(const QString& key, const QString& value) { runTask(main_->putData(key, value)); }
    // The "(none)" default tells a key that was never stored from one stored as empty, as
    // readThemeNight is after its theme is deleted.
    QString global(const char* key) { return runTask(main_->getGlobalData(styleText(key), styleText("(none)"))); }
    QString effective(const char* key) { return runTask(main_->getData(styleText(key), styleText("(none)"))); }
    // The style saved in the book's row, empty when it has none.
    QJsonObject bookStyle()
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT bookStyle FROM Books WHERE book_id = %1").arg(book_.bookId)));
        return rows.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(rows.front().first().toString().toUtf8()).object();
    }
    // Refreshes the page, then finds the row by its object name. The result is null when the page
    // does not show that row. Fetch it again after a change instead of keeping the pointer, as the
    // refresh may replace the row.
    template <typename T>
    T* row(const char* name)
    {
        // As the reader does when the settings notify.
        page().setValues(page().values());
        drainEvents();
        return page().typography()->findChild<T*>(QStringLiteral("style-") + QLatin1String(name));
    }

    MainController* main_ = nullptr;
    SecureStorageService secure_{std::make_shared<MemoryKeychain>()};
    SettingsPageController* settings_ = nullptr; // the registry's
    std::unique_ptr<EditStylePage> page_;
    Book book_;
    ReadPageController state_;
    int owner_ = 0;
    int applied_ = 0;
};

// A case with a toast is a refused step: the stored text stays as it was and the apply callback is
// not called. Such a step is not moved to the limit either: "inline" goes by 20, so 120 becomes
// 100, but 110 would become 90 and stays 110. Likewise "0" is not rewritten as "0.0".
TEST_F(EditStylePageTest, SteppersReadTheStoredValueAndStopAtTheirMinimum)
{
    const S& t = S::texts();
    const struct {
        const char* key;
        const char* stored;
        int direction;
        const char* expected;
        QString toast;
    } cases[] = {
        {"fontSize", "16", 1, "17", {}},
        {"fontSize", "5", -1, "5", t.fontToast()},
        {"fontSize", "90", 1, "91", {}}, // no maximum
        {"spacing", "0.6", -1, "0.5", {}},
        {"spacing", "0.5", -1, "0.5", t.spacingToast()},
        {"letterSpacing", "0.0", 1, "0.1", {}},
        {"letterSpacing", "0", -1, "0", t.letterSpacingToast()},
        {"margin", "0.5", -1, "0.4", {}},
        {"textIndent", "2", 1, "2.5", {}},
        {"textIndent", "0.5", -1, "0.0", {}},
        {"inline", "110", -1, "110", t.limitToast()},
        {"inline", "120", -1, "100", {}},
        {"nativeColumnGap", "32", 1, "34", {}},
        {"left", "3", -1, "2", {}},
        {"right", "0", -1, "0", t.limitToast()},
    };
    page();
    for (const auto& c : cases) {
        setting(styleText(c.key), styleText(c.stored));
        // A new recorder for each case, so that a toast from an earlier one cannot satisfy this
        // check.
        ToastRecorder toasts;
        const int before = applied_;
        // The settings were not reloaded after the write above, so the step has to start from the
        // stored value and not from the number a row shows.
        runTask(page().step(stepper(c.key), c.direction));
        EXPECT_EQ(global(c.key), styleText(c.expected)) << c.key << " from " << c.stored;
        if (c.toast.isEmpty()) {
            EXPECT_EQ(applied_, before + 1) << c.key << " from " << c.stored;
        } else {
            EXPECT_TRUE(toasts.saw(c.toast)) << c.key << " from " << c.stored;
            EXPECT_EQ(applied_, before) << c.key << " from " << c.stored;
        }
    }
}

TEST_F(EditStylePageTest, BoundedRowsTurnTheirButtonsOffAndConditionalRowsFollowTheirValues)
{
    setting(styleText("nativeColumnGap"), styleText("200"));
    setting(styleText("nativeGlobalUnderline"), styleText("none"));
    setting(styleText("flowMode"), styleText("scrolled"));
    runTask(settings_->initReaderData());
    // 200 is the top of the column gap, so the button that raises it is off while the other still
    // works.
    EXPECT_FALSE(row<NumberSettingsItem>("nativeColumnGap")->increaseButton()->isEnabled());
    EXPECT_TRUE(row<NumberSettingsItem>("nativeColumnGap")->decreaseButton()->isEnabled());
    EXPECT_EQ(row<NumberSettingsItem>("nativeGlobalUnderlineOffset"), nullptr);
    EXPECT_TRUE(row<SwitchSettingsItem>("nativeBottomAlign")->toggle()->isLocked());
    ASSERT_NE(page().typography()->findChild<QWidget*>(QStringLiteral("style-txt")), nullptr);

    // Underline spacing clamps to 0..4 and is kept with one decimal.
    setting(styleText("nativeGlobalUnderline"), styleText("wavy"));
    setting(styleText("nativeGlobalUnderlineOffset"), styleText("3.5"));
    runTask(settings_->initReaderData());
    ASSERT_NE(row<NumberSettingsItem>("nativeGlobalUnderlineOffset"), nullptr);
    // 3.5 and 0.5 give 4.0, the upper limit. The same step again would give 4.5 and is clamped, so
    // 4.0 stays stored.
    runTask(page().changeUnderlineOffset(0.5));
    EXPECT_EQ(global("nativeGlobalUnderlineOffset"), styleText("4.0"));
    runTask(page().changeUnderlineOffset(0.5));
    EXPECT_EQ(global("nativeGlobalUnderlineOffset"), styleText("4.0"));
    EXPECT_FALSE(row<NumberSettingsItem>("nativeGlobalUnderlineOffset")->increaseButton()->isEnabled());

    // A press on a shown row goes through the stored value.
    setting(styleText("fontSize"), styleText("20"));
    runTask(settings_->initReaderData());
    row<NumberSettingsItem>("fontSize")->increaseButton()->click();
    // The click does not wait for the change to finish, so the label is polled until it shows 21,
    // and the stored value is read after that.
    EXPECT_TRUE(processEventsUntil([this] { return row<NumberSettingsItem>("fontSize")->valueLabel()->text() == QLatin1String("21"); }));
    EXPECT_EQ(global("fontSize"), styleText("21"));
    EXPECT_EQ(page().tabs()->count(), 2);
}

// The settings hold some values with their unit, and another copy may have stored one with
// it: each row shows the number with its unit once.
TEST_F(EditStylePageTest, RowsShowTheirValueWithItsUnitOnce)
{
    // A value stored with its unit must not come out as "720pxpx" or "3%%". The decimals of 2.5
    // are kept, and fontSize has no unit.
    const struct {
        const char* key;
        const char* stored;
        const char* shown;
    } cases[] = {
        {"inline", "720", "720px"},
        {"inline", "720px", "720px"},
        {"left", "3", "3%"},
        {"left", "3%", "3%"},
        {"right", "2.5", "2.5%"},
        {"fontSize", "18", "18"},
    };
    for (const auto& c : cases) {
        setting(styleText(c.key), styleText(c.stored));
        runTask(settings_->initReaderData());
        auto* shown = row<NumberSettingsItem>(c.key);
        ASSERT_NE(shown, nullptr) << c.key;
        EXPECT_EQ(shown->valueLabel()->text(), styleText(c.shown)) << c.key << " stored " << c.stored;
    }
}

// Switching the independent style on copies the current values into the book's row, and switching
// it off empties the row, so that the global values hold again.
TEST_F(EditStylePageTest, IndependentStyleKeepsChangesInTheBookRow)
{
    setting(styleText("fontSize"), styleText("18"));
    page();
    runTask(page().setIndependentStyle(true));
    EXPECT_EQ(bookStyle().value(QStringLiteral("fontSize")).toString(), styleText("18"));
    EXPECT_EQ(applied_, 0); // the book already shows these values

    const struct {
        const char* key;
        const char* value;
    } changes[] = {{"fontSize", "19"}, {"writingMode", "vertical"}, {"coverStyle", "true"}};
    for (const auto& c : changes) {
        // While the style is independent, store() writes to the book's row. The global fontSize
        // therefore stays 18, and writingMode is not written globally and still reads as "(none)".
        runTask(page().store(styleText(c.key), styleText(c.value)));
        EXPECT_EQ(bookStyle().value(QLatin1String(c.key)).toString(), styleText(c.value)) << c.key;
        EXPECT_EQ(effective(c.key), styleText(c.value)) << c.key;
    }
    EXPECT_EQ(global("fontSize"), styleText("18"));
    EXPECT_EQ(global("writingMode"), styleText("(none)"));

    runTask(page().setIndependentStyle(false));
    EXPECT_TRUE(bookStyle().isEmpty());
    EXPECT_EQ(effective("fontSize"), styleText("18"));
    // The three stored changes called back once each, and the switch back to the global style once
    // more.
    EXPECT_EQ(applied_, 1 + 3);
    runTask(page().store(styleText("fontSize"), styleText("22")));
    EXPECT_EQ(global("fontSize"), styleText("22"));
    EXPECT_TRUE(bookStyle().isEmpty());
}

TEST_F(EditStylePageTest, TxtHeadingSizeStepsByTenWithinItsRange)
{
    int refreshed = 0;
    NativeTxtStyleSheet sheet([&refreshed]() -> QCoro::Task<> {
        ++refreshed;
        co_return;
    });
    // Nothing is stored yet and the step of 10 ends at 160, so the sheet starts from a default of
    // 150.
    runTask(sheet.stepSize(10));
    EXPECT_EQ(global("nativeTxtTitleScale"), styleText("160"));
    setting(styleText("nativeTxtTitleScale"), styleText("300"));
    runTask(settings_->initReaderData());
    drainEvents();
    EXPECT_FALSE(sheet.sizeRow()->increaseButton()->isEnabled());
    setting(styleText("nativeTxtTitleScale"), styleText("50"));
    runTask(settings_->initReaderData());
    drainEvents();
    EXPECT_FALSE(sheet.sizeRow()->decreaseButton()->isEnabled());
    sheet.boldRow()->toggle()->click();
    // The size step made the first refresh. Values written with setting() bypass the sheet and add
    // none, so this click makes the second. It turns bold off, which means an unset value counts
    // as on.
    EXPECT_TRUE(processEventsUntil([&refreshed] { return refreshed == 2; }));
    EXPECT_EQ(global("nativeTxtTitleBold"), styleText("false"));
}

namespace {

// Returns an empty map when no theme has the id; the check after the deletion relies on that.
QVariantMap themeRow(const QList<QVariantMap>& themes, const QString& id)
{
    for (const QVariantMap& row : themes) {
        if (row.value(QStringLiteral("uniqueId")).toString() == id) {
            return row;
        }
    }
    return {};
}

} // namespace

TEST_F(EditStylePageTest, ThePaletteSelectsAndTheEditorSavesAndDeletesThemes)
{
    runTask(state_.updateThemesData());
    // Switched on so that the click below has something to turn off: a theme chosen by hand ends
    // the automatic switching.
    setting(styleText("readThemeAutoSwitch"), styleText("true"));
    runTask(settings_->initReaderData());
    drainEvents();
    QList<ThemeItem*> items = page().appearance()->findChildren<ThemeItem*>();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->toolTip(), S::texts().orange());

    // A right click opens the editor and selects nothing; a click selects.
    QTest::mouseClick(items[1], Qt::RightButton);
    EXPECT_EQ(global("readTheme"), styleText("(none)"));
    QTest::mouseClick(items[1], Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([this] { return state_.themeUniqueId == QLatin1String("grey"); }));
    EXPECT_EQ(global("readTheme"), styleText("grey"));
    EXPECT_EQ(global("readThemeAutoSwitch"), styleText("false"));

    // A new theme saved unchanged.
    ReaderThemeEditor fresh(&state_, std::nullopt, {}, {});
    runTask(fresh.save());
    ASSERT_EQ(state_.themes.size(), 4);
    // A copy, so it stays valid while the saves and the deletion below change the list.
    const QVariantMap added = state_.themes.back();
    EXPECT_EQ(added.value("bgColor").toString().toLower(), styleText("ffffff"));
    EXPECT_EQ(added.value("fontColor").toString(), styleText("light"));
    EXPECT_EQ(added.value("fontOpacity").toString(), styleText("100"));
    EXPECT_EQ(added.value("backgroundImageTransparency").toString(), styleText("0"));
    EXPECT_EQ(added.value("pageTexture").toString(), styleText("none"));
    EXPECT_EQ(QUuid(added.value("uniqueId").toString()).version(), QUuid::Random);

    // The built-in orange saved unchanged becomes a row named by its colour.
    ReaderThemeEditor orange(&state_, styleText("orange"), {}, {});
    runTask(orange.save());
    EXPECT_EQ(EditStylePage::themeName(themeRow(state_.themes, styleText("orange"))), styleText("#DFC4A1"));

    // Opacity stays within 20..100; "Custom" from a light-text theme starts from CCCCCC.
    ReaderThemeEditor grey(&state_, styleText("grey"), {}, {});
    grey.stepOpacity(5);
    EXPECT_EQ(grey.working().fontOpacity, 100);
    grey.setTextColorChoice(styleText("custom"));
    EXPECT_EQ(grey.working().fontColor, styleText("CCCCCC"));

    // Deleting the night theme the reader shows clears it and falls back to the first row.
    const QString id = added.value("uniqueId").toString();
    setting(styleText("readThemeNight"), id);
    setting(styleText("readThemeAutoSwitch"), styleText("true"));
    // The theme is now both the night theme and the one shown, so the deletion has three settings
    // to update: readThemeNight becomes an empty string and not an absent key, automatic switching
    // goes off, and readTheme takes the id of the first theme left.
    state_.themeUniqueId = id;
    ReaderThemeEditor doomed(&state_, id, {}, {});
    runTask(doomed.remove());
    EXPECT_EQ(global("readThemeNight"), QString());
    EXPECT_EQ(global("readThemeAutoSwitch"), styleText("false"));
    EXPECT_EQ(global("readTheme"), state_.themes.front().value("uniqueId").toString());
    EXPECT_TRUE(themeRow(state_.themes, id).isEmpty());
}
