/*
 * Covers the speech rate alone: how a number is normalized, when a change is announced and stored,
 * and what a new controller starts with. Preferences come from the library fixture, so a rate
 * written by one controller can be read by the next.
 */
#include "app/page_controller/tts_service_controller.h"

#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <limits>

TEST(TtsServiceControllerRates, AreHeldToTheRangeAndRoundedToOneDecimal)
{
    struct Case {
        double given;
        double normalized;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Infinity gives 0.5 like NaN, not the upper bound. Finite values are clamped: 7.5 to 3.0 and
    // -1 to 0.1.
    for (const Case& c : {Case{nan, 0.5}, Case{infinity, 0.5}, Case{-infinity, 0.5}, Case{-1, 0.1}, Case{0.04, 0.1},
                          Case{1.24, 1.2}, Case{1.26, 1.3}, Case{3.0, 3.0}, Case{7.5, 3.0}}) {
        EXPECT_DOUBLE_EQ(TtsServiceController::normalizeSpeechRate(c.given), c.normalized) << c.given;
    }
}

class TtsServiceControllerTest : public LibraryTest {};

TEST_F(TtsServiceControllerTest, StoresAChangedRateWithTwoDecimalsAndKeepsItForTheNextStart)
{
    TtsServiceController service;
    EXPECT_DOUBLE_EQ(service.speechRate(), TtsServiceController::defaultSpeechRate);
    int changes = 0;
    QObject::connect(&service, &TtsServiceController::changed, [&] { ++changes; });

    runTask(service.setSpeechRate(1.26));
    EXPECT_DOUBLE_EQ(service.speechRate(), 1.3);
    EXPECT_EQ(MainController::cachedPreference(QStringLiteral("ttsSpeechRate"), {}), QStringLiteral("1.30"));
    EXPECT_EQ(changes, 2) << "once as the rate changes, once after the engines took it";

    // Within 0.001 of the rate in force: nothing changes, nothing is stored.
    setting(QStringLiteral("ttsSpeechRate"), QStringLiteral("untouched"));
    runTask(service.setSpeechRate(1.3004));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(MainController::cachedPreference(QStringLiteral("ttsSpeechRate"), {}), QStringLiteral("untouched"));

    setting(QStringLiteral("ttsSpeechRate"), QStringLiteral("2.00"));
    // A fresh controller has the stored rate right after construction, without initData. Text that
    // is no number gives the default.
    EXPECT_DOUBLE_EQ(TtsServiceController().speechRate(), 2.0);
    setting(QStringLiteral("ttsSpeechRate"), QStringLiteral("fast"));
    EXPECT_DOUBLE_EQ(TtsServiceController().speechRate(), TtsServiceController::defaultSpeechRate);
}
