/*
 * Gives widget tests a small running application: preferences in a temporary folder, a registered
 * controller, English texts, a manual clock and a shown page. SetUp() builds these in the order
 * they depend on one another, and TearDown() removes the page while the clock and the controller
 * still exist. A derived fixture that overrides either must call the base version.
 */
#pragma once

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "platform/animation_clock.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

// A registered main controller whose main page is a shown window, English texts, and a
// hand-driven animation clock.
class MainPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("preferences.ini")))));
        controller = ControllerRegistry::instance().put(std::make_unique<MainController>());
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        AnimationClock::setDefaultClock(&clock);
        page = std::make_unique<QWidget>();
        page->resize(800, 600);
        page->setPalette(controller->getThemeColorScheme(Brightness::light).toPalette());
        page->show();
        // Keyboard focus needs the active window.
        QApplication::setActiveWindow(page.get());
        controller->setContext(page.get());
    }
    void TearDown() override
    {
        // Drained right after the page is gone, so that leftover events still find the clock and
        // the controller in place.
        page.reset();
        drainEvents();
        // The clock is a member of the fixture, so the global pointer must be cleared before the
        // fixture is destroyed.
        AnimationClock::setDefaultClock(nullptr);
        ControllerRegistry::instance().remove<MainController>();
        MainController::setCachedPrefs(nullptr);
    }

    QTemporaryDir dir;
    ManualAnimationClock clock;
    // Owned by the registry, so it dangles once TearDown() has removed the controller.
    MainController* controller = nullptr;
    std::unique_ptr<QWidget> page;
};
