/*
 * Starts the whole application inside a test window and presses real keys through xdotool, to
 * check where keyboard focus goes and what the keys do. start() writes the preferences, builds
 * guard, window and host, and returns once startup has finished and the window is active. press()
 * runs xdotool, and a test then waits for the visible effect, because the X server delivers keys
 * in its own time. TearDown takes the widgets down before it closes the database and empties the
 * process-wide state.
 */
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/my_app.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/app_web_addresses.h"
#include "app/service/secure_storage_service.h"
#include "app/service/update_info_service.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/ui/desktop_window_frame.h"
#include "app/ui/desktop_window_title_bar.h"
#include "app/user_page/main_page.h"
#include "app/user_page/privacy_lock_overlay.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The whole application started as main() starts it, on the test X server, with keys
// pressed through the server as a keyboard would.
class AppStartKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "TARVO_TEST_DISPLAY is not set: start scripts/services/xvfb.sh for these tests";
        }
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool_.isEmpty()) {
            GTEST_SKIP() << "xdotool is not installed";
        }
        ASSERT_TRUE(home_.isValid());
        // Has to be set before start() asks for the preferences file; previousHome_ was read when
        // the fixture was constructed, so it still holds the earlier value.
        qputenv("TARVO_HOME", home_.path().toUtf8());
    }

    // Runs after a skipped SetUp as well, when host_ and window_ are still null.
    void TearDown() override
    {
        // The predicate is never true, so this just runs the event loop for 150 ms.
        processEventsUntil([]() { return false; }, 150ms);
        // host_ was made with window_ as its parent, so it has to go first: a window deleted
        // earlier would take the host with it and leave host_ pointing at freed memory.
        host_.reset();
        processEventsUntil([]() { return false; }, 50ms);
        window_.reset();
        runTask(DatabaseController::instance().closeDatabase());
        // The registry and the cached preferences are shared by the whole process; emptied here,
        // they carry nothing into the next test.
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        qputenv("TARVO_HOME", previousHome_);
    }

    // `notesSeen`: this version's release notes count as shown, so no sheet opens.
    void start(bool notesSeen)
    {
        auto prefs = runTask(PreferencesStore::open(AppPaths::preferencesFile()));
        // The update check at launch fails at once, on a closed local port, and shows nothing.
        runTask(prefs->setString(AppWebAddresses::updateServiceKey, QStringLiteral("https://127.0.0.1:1")));
        if (notesSeen) {
            runTask(prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName()));
        }
        prefs.reset();
        guard_ = std::make_unique<StartupGuard>(60s, 120s);
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 800);
        // Nothing here shows the window; that is left to the startup code, which gets it as
        // target.
        QWidget* target = window_.get();
        StartupGuard* g = guard_.get();
        host_ = std::make_unique<StartupHost>(
            *g, [g, target]() { return prepareApp(g, target); },
            [this, g](QWidget* parent) -> QWidget* {
                app_ = new MyApp(*g, parent);
                return app_;
            },
            window_.get());
        host_->resize(window_->size());
        // Waits for either outcome, so a failed start ends the wait at once and the next check
        // prints its diagnostics.
        ASSERT_TRUE(processEventsUntil([this]() { return guard_->isCompleted() || guard_->isFailed(); }, 60s));
        ASSERT_FALSE(guard_->isFailed()) << guard_->failure()->diagnostics().toStdString();
        // xdotool sends keys to whichever window has the focus, so none may be pressed before this
        // one is active.
        ASSERT_TRUE(processEventsUntil([this]() { return window_->isActiveWindow(); }, 60s));
        settle();
    }

    void press(const QStringList& arguments)
    {
        QProcess process;
        process.start(xdotool_, arguments);
        // This wait blocks without running the application's event loop. A zero exit code says the
        // key was sent, not that the application has handled it.
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        settle();
    }
    static void settle() { QTest::qWait(100); }

    // The frame of the page shown now (the splash's own frame may still be there, hidden).
    DesktopWindowFrame* frame() const
    {
        for (auto* frame : window_->findChildren<DesktopWindowFrame*>()) {
            if (frame->isVisible()) {
                return frame;
            }
        }
        return nullptr;
    }
    QAbstractButton* closeButton() const
    {
        return frame() ? frame()->titleBar()->findChild<QAbstractButton*>(QStringLiteral("windowCloseButton")) : nullptr;
    }
    // Any frame's window buttons: none may hold the focus.
    bool focusInTitleBar() const
    {
        QWidget* focused = QApplication::focusWidget();
        for (auto* frame : window_->findChildren<DesktopWindowFrame*>()) {
            if (focused && frame->titleBar()->isAncestorOf(focused)) {
                return true;
            }
        }
        return false;
    }
    // Space and Enter on the window as it is: nothing happens to it.
    void spaceAndEnterDoNothing()
    {
        // Either key would click a button that holds the focus, so a focused close button would
        // close the window here.
        press({"key", "space"});
        press({"key", "Return"});
        // Something that does not happen cannot be waited for, so a late effect gets 300 ms to
        // show.
        processEventsUntil([]() { return false; }, 300ms);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_FALSE(focusInTitleBar());
    }
    MainPage* page() const { return app_ ? app_->mainPage() : nullptr; }

    QString xdotool_;
    QTemporaryDir home_;
    QByteArray previousHome_ = qgetenv("TARVO_HOME");
    // Declared before window_ and host_ and so destroyed after them, as the host and MyApp are
    // both given references to it.
    std::unique_ptr<StartupGuard> guard_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<StartupHost> host_;
    // Not owned here: it is created with a parent widget, and stays null until the host calls the
    // factory in start().
    MyApp* app_ = nullptr;
};

} // namespace

TEST_F(AppStartKeyboard, NothingInTheFrameHoldsFocusAtStartAndTabMarksTheCloseButton)
{
    start(true);
    EXPECT_FALSE(focusInTitleBar());
    spaceAndEnterDoNothing();

    // Tab brings the keyboard to the first window button, and the button shows it.
    QAbstractButton* close = closeButton();
    ASSERT_NE(close, nullptr);
    const QImage before = close->grab().toImage();
    press({"key", "Tab"});
    // The server delivers the key when it will: wait for what it does, never a fixed time.
    ASSERT_TRUE(processEventsUntil([close]() { return close->hasFocus(); }, 60s));
    EXPECT_NE(close->grab().toImage(), before);
}

TEST_F(AppStartKeyboard, AfterTheFirstRunSheetClosesTheCloseButtonHasNoFocus)
{
    start(false);
    ASSERT_TRUE(processEventsUntil([this]() { return DefaultModalBottomSheet::openOver(window_.get()) != nullptr; }, 60s));
    press({"key", "Escape"});
    ASSERT_TRUE(processEventsUntil([this]() { return DefaultModalBottomSheet::openOver(window_.get()) == nullptr; }, 60s));
    settle();
    ASSERT_NE(closeButton(), nullptr);
    EXPECT_FALSE(closeButton()->hasFocus());
    spaceAndEnterDoNothing();
}

TEST_F(AppStartKeyboard, APasswordTypedWithShiftAmongOtherKeysUnlocksPrivacyMode)
{
    start(true);
    auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
    auto keychain = std::make_shared<MemoryKeychain>();
    SecureStorageService secure(keychain);
    runTask(secure.initialize());
    runTask(secure.putSecureData(SettingsPageController::privacyPasswordKey, QStringLiteral("Ab1!")));
    settings->setSecureStorageForTesting(&secure);
    runTask(settings->setPrivacyEnabled(true));
    MainController* controller = ControllerRegistry::instance().find<MainController>();
    controller->enterPrivacyMode();
    // Hidden and then active is what the page is told when the application goes to the background
    // and returns; the lock overlay with its dialog is expected after that.
    page()->didChangeAppLifecycleState(Qt::ApplicationHidden);
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->lockOverlay() && page()->lockOverlay()->passwordDialog(); }, 60s));
    PrivacyPasswordDialog* dialog = page()->lockOverlay()->passwordDialog();

    press({"key", "Tab"});
    ASSERT_TRUE(processEventsUntil([dialog]() { return dialog->passwordField()->hasFocus(); }, 60s));
    // Keys the field has no use for, each pressed on its own.
    for (const char* key : {"Shift_L", "Control_L", "Caps_Lock", "Caps_Lock", "Up", "Down"}) {
        SCOPED_TRACE(key);
        press({"key", key});
        EXPECT_TRUE(dialog->passwordField()->hasFocus());
    }
    // Shift stays down across separate xdotool runs and must be up again before b, or B is typed.
    // Held once more, it turns 1 into an exclamation mark on a US layout.
    press({"keydown", "Shift_L"});
    press({"key", "a"});
    press({"keyup", "Shift_L"});
    press({"key", "b", "1"});
    press({"keydown", "Shift_L"});
    press({"key", "1"});
    press({"keyup", "Shift_L"});
    // The result is not checked here: after a timeout the comparison below fails and shows the
    // text that did arrive.
    processEventsUntil([dialog]() { return dialog->passwordField()->text().size() >= 4; }, 60s);
    EXPECT_EQ(dialog->passwordField()->text(), QStringLiteral("Ab1!"));
    press({"key", "Return"});
    ASSERT_TRUE(processEventsUntil(
        [this, controller]() { return !controller->privacyLocked() && page()->lockOverlay() == nullptr; }, 60s));
    // Unlocking removes the lock but does not leave privacy mode.
    EXPECT_TRUE(controller->privacyModeActive());
    // secure is a local of this test, so settings must let go of it before it is destroyed.
    settings->setSecureStorageForTesting(nullptr);
}
