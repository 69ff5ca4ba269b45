/*
 * Checks that a coroutine awaiting a bottom sheet resumes when the window under the sheet is
 * destroyed, instead of staying suspended.
 */
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <memory>

TEST(DefaultModalBottomSheet, ASheetGoneWithItsWindowStillEndsItsOpener)
{
    auto window = std::make_unique<QWidget>();
    window->resize(400, 600);
    window->show();
    bool ended = false;
    auto opener = [&]() -> QCoro::Task<> {
        co_await DefaultModalBottomSheet::show({.context = window.get(), .title = QStringLiteral("Sheet")});
        ended = true;
    };
    // QCoro tasks start eagerly, so the sheet exists when this call returns.
    QCoro::Task<> opened = opener();
    ASSERT_NE(DefaultModalBottomSheet::openOver(window.get()), nullptr);
    window.reset();  // the page closes under its open sheet
    EXPECT_TRUE(processEventsUntil([&]() { return ended; }));
}
