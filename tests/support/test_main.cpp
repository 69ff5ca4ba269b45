#include "app/widget_user_notice.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

// A test that pins the system fonts to a configuration file of its own pins them for
// itself: the next test starts on the machine's again, whatever ran before it.
class MachineFontsAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        SystemFonts& fonts = SystemFonts::instance();
        if (!fonts.configFile().isEmpty()) {
            fonts.forgetConfiguration();
        }
    }
};

}  // namespace

// Every test process gets its own TARVO_HOME, so nothing touches a user's folders and
// parallel test processes never share files.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Tests of real windows (the executables of "_x11" folders) run on the test X
    // server; without one they start offscreen and skip themselves.
    if (argc > 0 && QByteArray(argv[0]).endsWith("_x11") && !qEnvironmentVariableIsEmpty("TARVO_TEST_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", qgetenv("TARVO_TEST_DISPLAY"));
        // The windows paint with the raster engine. Left to itself the xcb plugin loads
        // the GL driver, which on some processors leaks at exit from a library already
        // unloaded, so no suppression can name it.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // The app follows the system language; tests read its texts in English whatever the
    // machine's language is.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANGUAGE", "");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarvo-test-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("TARVO_KEEP_HOME")) {
        qputenv("TARVO_HOME", home.path().toUtf8());
    }
    // Only the speech tests (the executables of "speech" folders) reach the test services'
    // speech and sound daemons; every other test gets an address nobody listens on, which
    // also keeps speech-dispatcher from being started for it.
    const bool speech = argc > 0 && QByteArray(argv[0]).endsWith("_speech");
    qputenv("SPEECHD_ADDRESS", !speech || qEnvironmentVariableIsEmpty("TARVO_TEST_SPEECHD_ADDRESS")
                                   ? QByteArray("unix_socket:") + home.path().toUtf8() + "/no-speech.sock"
                                   : qgetenv("TARVO_TEST_SPEECHD_ADDRESS"));
    if (speech && !qEnvironmentVariableIsEmpty("TARVO_TEST_PULSE_SERVER")) {
        qputenv("PULSE_SERVER", qgetenv("TARVO_TEST_PULSE_SERVER"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvo"));
    QApplication::setApplicationName(QStringLiteral("Tarvo Reader Tests"));
    // Services reach the screen as in the app; a test may put a recording notice over it.
    WidgetUserNotice::install();
    ::testing::UnitTest::GetInstance()->listeners().Append(new MachineFontsAfterEachTest);
    return RUN_ALL_TESTS();
}
