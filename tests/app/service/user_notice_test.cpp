/*
 * Checks how failures, questions and messages from the services reach the user through the
 * installed notice. SetUp installs a recording notice and a main controller whose context is a
 * plain widget; the tests then call the services and read what the recorder collected. Failures
 * are followed along two paths, the words meant for the user and the diagnostics line that starts
 * with the operation's name. Password prompts are answered from a value set on the recorder
 * beforehand, and come back as nullopt when there is no main page or no installed notice.
 */
#include "app/database_controller/database_error.h"
#include "app/database_controller/library_import_steps.h"
#include "app/generated/l10n.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/file_password_service.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/recording_user_notice.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

namespace {

// The services reach the screen only through the notice: a recording one stands in for
// the widgets, with a main controller whose main page is a plain widget.
class UserNoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs.ini")))));
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The registry takes ownership, so this pointer is only borrowed and must not be used
        // after the registry is cleared in TearDown.
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        main->setContext(&page);
        notice = RecordingUserNotice::install();
    }
    void TearDown() override
    {
        notice->uninstall();
        // Destroys the controller while the page, a fixture member, still exists.
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        S::resetForTesting();
    }

    QTemporaryDir dir;
    QWidget page;
    MainController* main = nullptr;
    std::shared_ptr<RecordingUserNotice> notice;
};

QCoro::Task<> failing()
{
    throw FormatError(QStringLiteral("The archive's directory is cut short"));
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself and launchShown would never receive a task.
    co_return;
}

TEST_F(UserNoticeTest, WorkLaunchedToBeShownReportsItsFailureAsAnErrorDialog)
{
    launchShown(failing(), QStringLiteral("import"));
    // The failure arrives through the event loop, so events are pumped until the recorder has it;
    // the size check after it turns a wait that ran out into a test failure.
    processEventsUntil([this]() { return !notice->errors.isEmpty(); });
    ASSERT_EQ(notice->errors.size(), 1);
    EXPECT_TRUE(notice->errors[0].contains(QStringLiteral("The archive's directory is cut short")));
    EXPECT_FALSE(notice->errors[0].contains(QStringLiteral("FormatError")));
}

TEST_F(UserNoticeTest, AFailureIsShownInItsOwnWordsAndLoggedWithItsKind)
{
    const struct {
        // Throwing from a function lets unrelated types share one table, down to the plain int 7.
        std::function<void()> raise;
        QString shown;
        QString logged; // the error's text form, as the log keeps it
    } cases[] = {
        {[] { throw FormatError(QStringLiteral("Unsupported book type: json")); }, QStringLiteral("Unsupported book type: json"),
         QStringLiteral("FormatException: Unsupported book type: json")},
        {[] { throw DatabaseError(QStringLiteral("database is locked"), 5); }, QStringLiteral("database is locked"),
         QStringLiteral("DatabaseException(database is locked) (code 5)")},
        // A worker's failure arrives as text inside a state error.
        {[] { throw StateError(QStringLiteral("FormatException: DatabaseException(disk I/O error) (code 10)")); },
         QStringLiteral("disk I/O error"), QStringLiteral("Bad state: FormatException: DatabaseException(disk I/O error) (code 10)")},
        {[] { throw std::runtime_error("Exception: The server closed the connection"); },
         QStringLiteral("The server closed the connection"), QStringLiteral("Exception: The server closed the connection")},
        {[] { throw RarArchiveException(RarError::passwordRequired, QStringLiteral("header is encrypted")); },
         S::texts().enterPassword(), QStringLiteral("header is encrypted")},
        {[] { throw LibraryImportSteps::FilePasswordCancelledException(); }, S::texts().passwordWrong(),
         QStringLiteral("open: FilePasswordCancelledException")},
        {[] { throw StateError(QStringLiteral("GET /list?access_token=s3cr3t failed")); },
         QStringLiteral("GET /list?access_token=<redacted> failed"), QStringLiteral("access_token=<redacted>")},
        {[] { throw std::runtime_error(""); }, S::texts().error(), QString()},
        {[] { throw 7; }, S::texts().error(), QStringLiteral("Unknown error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        // A new list for each case, so the size check below means exactly one line per error.
        QStringList log;
        setDiagnosticsSink([&log](const QString& line) { log << line; });
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            // Keeps the thrown object alive after the handler ends, whatever its type.
            error = std::current_exception();
        }
        // Wrappers are peeled off for the user: "FormatException: DatabaseException(disk I/O
        // error) (code 10)" inside a state error is shown as "disk I/O error", while the log keeps
        // the whole text. An empty message or a thrown int gives the general error text.
        EXPECT_EQ(userErrorText(error, QStringLiteral("open")), c.shown);
        // The sink refers to this pass's list, so it is removed before the assertion below, which
        // can leave the test early.
        setDiagnosticsSink(nullptr);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("open: "))) << log[0].toStdString();
        // The empty runtime error expects an empty string, which is found in every line, so for
        // that case only the "open: " prefix is really tested.
        EXPECT_TRUE(log[0].contains(c.logged)) << log[0].toStdString();
        EXPECT_FALSE(log[0].contains(QStringLiteral("s3cr3t")));
    }

    // Work launched to be shown goes through the same words.
    QStringList log;
    setDiagnosticsSink([&log](const QString& line) { log << line; });
    launchShown(failing(), QStringLiteral("import"));
    processEventsUntil([this]() { return !notice->errors.isEmpty(); });
    setDiagnosticsSink(nullptr);
    // userErrorText only returns its words and puts nothing in the recorder, so the single entry
    // comes from the launch.
    ASSERT_EQ(notice->errors.size(), 1);
    EXPECT_EQ(notice->errors[0], QStringLiteral("The archive's directory is cut short"));
    // Here contains is asked of the list, not of a string, so one entire line has to match, prefix
    // and kind included.
    EXPECT_TRUE(log.contains(QStringLiteral("import: FormatException: The archive's directory is cut short"))) << log.join('\n').toStdString();
}

TEST_F(UserNoticeTest, ThePasswordPromptNamesTheFileAndBringsTheLoadingOverlayBack)
{
    // The overlay is up before the question, so the test can see that its title and message
    // survive the prompt.
    main->loadingUpdate(QStringLiteral("Importing"), QStringLiteral("1/3"));
    notice->passwordAnswer = QStringLiteral("secret");
    const std::optional<QString> answer =
        runTask(FilePasswordService::promptPassword(QStringLiteral("locked.pdf"), QStringLiteral("Wrong password")));
    EXPECT_EQ(answer, QStringLiteral("secret"));
    ASSERT_EQ(notice->passwordQuestions.size(), 1);
    // The recorder keeps the file name first, then the message passed as the second argument.
    EXPECT_EQ(notice->passwordQuestions[0], (QStringList{"locked.pdf", "Wrong password"}));
    // The overlay gave way to the question and came back as it was.
    EXPECT_TRUE(main->isLoading());
    EXPECT_EQ(main->loadingTitle(), "Importing");
    EXPECT_EQ(main->loadingMessage(), "1/3");

    // With no answer set, the prompt passes on nullopt and does not turn it into an empty
    // password.
    notice->passwordAnswer.reset();
    EXPECT_EQ(runTask(FilePasswordService::promptPassword(QStringLiteral("locked.pdf"))), std::nullopt);
}

TEST_F(UserNoticeTest, WithoutAMainPageNothingIsAskedAndThePasswordIsNone)
{
    main->setContext(nullptr);
    // An answer is ready on purpose: nullopt below can then only mean that the recorder was not
    // asked, which the empty question list confirms.
    notice->passwordAnswer = QStringLiteral("secret");
    EXPECT_EQ(runTask(FilePasswordService::promptPassword(QStringLiteral("locked.pdf"))), std::nullopt);
    EXPECT_TRUE(notice->passwordQuestions.isEmpty());
}

TEST_F(UserNoticeTest, BeforeTheScreenIsInstalledNoticesAreLoggedAndQuestionsGoUnanswered)
{
    QStringList lines;
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    // Installing null leaves a notice that only logs, and hands back the previous one, which has
    // to be kept to be restored.
    const std::shared_ptr<UserNotice> recording = UserNotice::install(nullptr);
    UserNotice& logging = UserNotice::current();
    logging.showToast(QStringLiteral("Saved"));
    logging.showError(QStringLiteral("Disk full"));
    EXPECT_EQ(logging.ask(&page, {QStringLiteral("Import Books"), QStringLiteral("Which kind?")}), nullptr);
    EXPECT_EQ(runTask(logging.enterPassword(&page, QStringLiteral("a.zip"), QString())), std::nullopt);
    setDiagnosticsSink({});
    // Restored before the test ends because TearDown uninstalls the recorder.
    UserNotice::install(recording);
    EXPECT_EQ(&UserNotice::current(), recording.get());
    // If no toast line was logged, the joined text is empty and the check fails, so it covers
    // presence as well as wording.
    EXPECT_TRUE(lines.filter(QStringLiteral("[toast]")).join(QString()).endsWith(QStringLiteral("Saved")));
    EXPECT_EQ(lines.filter(QStringLiteral("Disk full")).size(), 1);
    EXPECT_TRUE(notice->toasts.isEmpty());
}

} // namespace
