/*
 * Exercises the stored password list and the steps that find the password of a PDF or an archive:
 * a given password first, then the library, then a prompt. The fixture starts each test with an
 * emptied library database and puts a scripted prompt in place of the dialog, so the tests can
 * count how often the reader is asked and with which error. The last test removes that script and
 * drives the real dialog over a loading overlay.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/password_library_entry.h"
#include "app/service/file_password_dialog_provider.h"
#include "app/service/file_password_service.h"
#include "app/service/password_library_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// Logs each password it is given, so a test can see the order of the attempts. The strings are
// taken by value because a coroutine keeps its parameters in its own frame, while a reference
// could outlive the caller's temporary. The list behind the pointer has to live until the task is
// done.
QCoro::Task<bool> passes(QStringList* tried, QString accepted, QString password)
{
    tried->append(password);
    co_return password == accepted;
}

// Answers false for every password but the bad one, so a search goes on until it meets that one
// and then gets an exception.
QCoro::Task<bool> throwsOn(QString bad, QString password)
{
    if (password == bad) {
        throw FormatError(QStringLiteral("damaged"));
    }
    co_return false;
}

} // namespace

// Holds the scripted prompt's input and its log. With typed unset the prompt cancels at once; with
// a value it answers the first question and cancels the one that carries an error.
class PasswordLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        // Asked again after a wrong password, the reader cancels.
        FilePasswordService::setPromptForTesting([this](const QString& name, const QString& error) {
            // Logged before the answer is chosen, so a cancelled prompt counts as well. A wrong
            // typed password therefore leaves two entries, the first with an empty error.
            prompts << name;
            errors << error;
            return error.isEmpty() ? typed : std::nullopt;
        });
    }
    void TearDown() override
    {
        // The prompt captures this and has to go before the fixture does.
        FilePasswordService::setPromptForTesting({});
        runTask(DatabaseController::instance().closeDatabase());
    }
    void add(const QStringList& passwords)
    {
        for (const QString& password : passwords) {
            runTask(Ops::insertPasswordLibraryItem(password));
        }
    }

    QStringList prompts;
    QStringList errors;
    std::optional<QString> typed;
};

TEST_F(PasswordLibraryTest, TriesOldestFirstSkipsExclusionsAndStopsAtTheFirstPass)
{
    EXPECT_EQ(runTask(PasswordLibraryService::findFirstValidPassword(
                  [](QString) -> QCoro::Task<bool> { return throwsOn(u"never"_qs, u"x"_qs); })),
              std::nullopt);
    // Five inserts, four passwords back: the repeated one keeps its first place, while the one
    // with a trailing space is an entry of its own.
    add({u"one"_qs, u"two "_qs, u"two"_qs, u"three"_qs, u"two"_qs});
    EXPECT_EQ(runTask(PasswordLibraryService::getPasswords()), (QStringList{u"one"_qs, u"two "_qs, u"two"_qs, u"three"_qs}));
    QStringList tried;
    QStringList* log = &tried;
    // The lambda is not a coroutine itself; it passes the pointer on to passes(), whose frame
    // keeps it. The excluded first entry is never tried, the entry with the space fails, the next
    // passes, and the last is not reached.
    const auto found = runTask(PasswordLibraryService::findFirstValidPassword(
        [log](QString password) { return passes(log, u"two"_qs, password); }, QSet<QString>{u"one"_qs}));
    EXPECT_EQ(found, u"two"_qs);
    EXPECT_EQ(tried, (QStringList{u"two "_qs, u"two"_qs}));
    // An exception from the check leaves the search instead of counting as a wrong password. Here
    // the first entry is answered false and the second throws.
    EXPECT_THROW(runTask(PasswordLibraryService::findFirstValidPassword(
                     [](QString password) { return throwsOn(u"two "_qs, password); })),
                 FormatError);
}

TEST_F(PasswordLibraryTest, EntriesAreCheckedAndShownMasked)
{
    add({u"pw"_qs});
    const SqlRows rows = runTask(Ops::queryAllPasswordLibrary());
    ASSERT_EQ(rows.size(), 1);
    const PasswordLibraryEntry entry = PasswordLibraryEntry::fromMap(rows.front());
    EXPECT_EQ(entry.password, u"pw"_qs);
    EXPECT_EQ(entry.masked(), u"••"_qs);
    QVariantMap broken = rows.front();
    // The id is now text instead of a number, and fromMap refuses the row even though the text
    // could be read as 1.
    broken.insert(u"password_id"_qs, u"1"_qs);
    EXPECT_THROW(PasswordLibraryEntry::fromMap(broken), FormatError);
}

TEST_F(PasswordLibraryTest, PdfReaderSourceHandsOutSavedThenLibraryThenPrompts)
{
    add({u"saved"_qs, u"lib1"_qs, u"lib2"_qs});
    typed = u"typed"_qs;
    // The saved password is also the first library entry, yet it is handed out once: the library
    // pass leaves it out.
    FilePasswordDialogProvider provider(u"a.pdf"_qs, u"saved"_qs);
    QList<std::optional<QString>> handed;
    // Asking again means that the password before did not work. Calls one to three give the saved
    // and the two library passwords, call four prompts and gets the typed one, call five prompts
    // with the error and is cancelled.
    for (int i = 0; i < 5; ++i) {
        handed.append(runTask(provider.nextPassword()));
    }
    // The typed password failed: the prompt comes again saying so, and the reader cancels.
    EXPECT_EQ(handed, (QList<std::optional<QString>>{u"saved"_qs, u"lib1"_qs, u"lib2"_qs, u"typed"_qs, std::nullopt}));
    EXPECT_EQ(prompts, (QStringList{u"a.pdf"_qs, u"a.pdf"_qs}));
    EXPECT_EQ(errors, (QStringList{QString(), u"Wrong Password"_qs}));
    // A cancelled prompt does not clear the last password handed out.
    EXPECT_EQ(provider.lastPassword(), u"typed"_qs);
}

TEST_F(PasswordLibraryTest, PdfStepsTellOpenLockedAndBrokenFilesApart)
{
    EXPECT_FALSE(runTask(FilePasswordService::pdfNeedsPassword(fixturePath(u"import/page.pdf"_qs))));
    // A file with only an owner password opens without one, so there is nothing to ask.
    EXPECT_FALSE(runTask(FilePasswordService::pdfNeedsPassword(fixturePath(u"import/owner_only.pdf"_qs))));
    EXPECT_TRUE(runTask(FilePasswordService::pdfNeedsPassword(fixturePath(u"import/encrypted.pdf"_qs))));
    // A file that is no PDF is an error and not a "no password needed".
    EXPECT_THROW(runTask(FilePasswordService::pdfNeedsPassword(fixturePath(u"import/book.epub"_qs))), TarvoError);
    // Both the user and the owner password open the file; the empty one does not.
    EXPECT_TRUE(runTask(FilePasswordService::validatePdfPassword(fixturePath(u"import/encrypted.pdf"_qs), u"secret-user"_qs)));
    EXPECT_TRUE(runTask(FilePasswordService::validatePdfPassword(fixturePath(u"import/encrypted.pdf"_qs), u"owner-pass"_qs)));
    EXPECT_FALSE(runTask(FilePasswordService::validatePdfPassword(fixturePath(u"import/encrypted.pdf"_qs), QString())));
    // A page tree that lists itself never reaches the engine, which would compute on it for good.
    try {
        runTask(FilePasswordService::pdfNeedsPassword(fixturePath(u"pdf/self_listing.pdf"_qs)));
        ADD_FAILURE() << "a damaged page tree passed";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"The PDF's page tree is damaged"_qs);
    }
    // The same damaged file gives a plain false here, where pdfNeedsPassword throws.
    EXPECT_FALSE(runTask(FilePasswordService::validatePdfPassword(fixturePath(u"pdf/self_listing.pdf"_qs), QString())));
    // An open PDF asks nobody.
    EXPECT_EQ(runTask(FilePasswordService::preparePdfPasswordForImport(fixturePath(u"import/page.pdf"_qs))), QString());
    // An empty string is still an answer, unlike an unset value, so the prompt hands it on as a
    // password instead of cancelling.
    typed = QString();
    EXPECT_EQ(runTask(FilePasswordService::preparePdfPasswordForImport(fixturePath(u"import/encrypted.pdf"_qs))),
              std::nullopt);
    // The empty password typed is wrong: asked again, saying so, and then cancelled.
    EXPECT_EQ(prompts, (QStringList{u"encrypted.pdf"_qs, u"encrypted.pdf"_qs}));
}

TEST_F(PasswordLibraryTest, ArchiveStepsFindTheKindAndItsPassword)
{
    // One archive with the library and the prompt set up for it. In expected, an empty string
    // means that no password is needed and nullopt that the reader cancelled, so the two must not
    // be mixed up.
    struct Case {
        const char* fixture;
        const char* library; // "" for an empty library
        std::optional<QString> typed;
        std::optional<QString> expected;
        int prompts;
    } cases[] = {
        {"zip/infozip.zip", "", std::nullopt, QString(), 0},
        {"zip/infozip_zipcrypto.zip", "secret", std::nullopt, QString(u"secret"_qs), 0},
        {"zip/7z_aes256.zip", "", QString(u"secret"_qs), QString(u"secret"_qs), 1},
        {"zip/7z_aes256.zip", "", QString(u"wrong"_qs), std::nullopt, 2}, // asked again, then cancelled
        {"7z/stored.7z", "", std::nullopt, QString(), 0},
        {"7z/aes_header.7z", "nope", QString(u"secret"_qs), QString(u"secret"_qs), 1},
        {"7z/aes_data.7z", "secret", std::nullopt, QString(u"secret"_qs), 0},
        {"rar/rar5-hpsw.rar", "password", std::nullopt, QString(u"password"_qs), 0},
        {"rar/rar5-hpsw.rar", "", std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // Emptied for each row, or a password from an earlier row would open a later archive and
        // the prompt count would be too low.
        removeLibraryDatabase();
        if (*c.library) {
            add({QString::fromLatin1(c.library)});
        }
        prompts.clear();
        typed = c.typed;
        const auto answer = runTask(FilePasswordService::prepareArchivePasswordForImport(fixturePath(QString::fromLatin1(c.fixture))));
        EXPECT_EQ(answer, c.expected) << c.fixture;
        EXPECT_EQ(prompts.size(), c.prompts) << c.fixture;
    }
}

TEST_F(PasswordLibraryTest, SevenZipStepTriesTheInitialPasswordOnce)
{
    const QString archive = fixturePath(u"7z/aes_data.7z"_qs);
    // The library is empty and the prompt would cancel, so only the initial password can have
    // given this answer.
    EXPECT_EQ(runTask(FilePasswordService::prepareSevenZipPasswordForImport(archive, std::nullopt, u"secret"_qs)),
              u"secret"_qs);
    // A wrong initial password is left out of the library pass; the prompt shows the name given.
    add({u"old"_qs, u"secret"_qs});
    typed.reset();
    EXPECT_EQ(runTask(FilePasswordService::prepareSevenZipPasswordForImport(archive, u"Shown"_qs, u"old"_qs)),
              u"secret"_qs);
    EXPECT_TRUE(prompts.isEmpty());
    // With the library gone nothing but the prompt is left, and as typed is unset it cancels after
    // one question.
    removeLibraryDatabase();
    EXPECT_EQ(runTask(FilePasswordService::prepareSevenZipPasswordForImport(archive, u"Shown"_qs, u"old"_qs)),
              std::nullopt);
    EXPECT_EQ(prompts, QStringList{u"Shown"_qs});
}

TEST_F(PasswordLibraryTest, ThePromptHidesTheLoadingOverlayAndBringsItBackAsItWas)
{
    runAwait(S::load(LocaleCode(u"en"_qs)));
    QTemporaryDir prefsDir;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefsDir.filePath(u"p.ini"_qs))));
    // The registry takes ownership and main is a plain pointer to the same object, so it is not to
    // be used after clear().
    auto* main = ControllerRegistry::instance().put(std::make_unique<MainController>());
    QWidget page;
    page.resize(800, 600);
    page.show();
    main->setContext(&page);
    bool cancelled = false;
    MainController::LoadingOptions options{0.5, u"a.pdf"_qs, u"Stop"_qs, [&cancelled]() { cancelled = true; }};
    main->loadingUpdate(u"Importing"_qs, u"Importing Books （1/2）"_qs, options);
    // Takes out the fixture's script so that promptPassword opens the real dialog.
    FilePasswordService::setPromptForTesting({});

    struct Answer {
        int action; // 0 cancel, 1 confirm
        std::optional<QString> expected;
    };
    for (const Answer& answer : {Answer{1, u"pw"_qs}, Answer{0, std::nullopt}}) {
        bool overlayHidden = false;
        // Queued before the prompt opens and run by the event loop that runTask turns while it
        // waits. The locals captured by reference are still alive then, because runTask returns
        // only once the dialog is answered.
        QTimer::singleShot(0, &page, [&]() {
            DesktopDialog* dialog = DesktopDialog::topmostOver(&page);
            ASSERT_NE(dialog, nullptr);
            // Noted while the dialog is open; after runTask returns the overlay is already back.
            overlayHidden = !main->isLoading();
            // The field asks for the password; the file is named beside it, and so is a wrong try.
            EXPECT_EQ(dialog->findChild<QLineEdit*>()->placeholderText(), u"Enter Password"_qs);
            EXPECT_EQ(dialog->findChild<QLabel*>(u"passwordFileName"_qs)->text(), u"a.pdf"_qs);
            EXPECT_EQ(dialog->findChild<QLabel*>(u"passwordError"_qs)->text(), u"Wrong Password"_qs);
            // Filled in for the cancel round too, which shows that cancelling drops the text.
            dialog->findChild<QLineEdit*>()->setText(u"pw"_qs);
            QTest::mouseClick(dialog->actions().at(answer.action), Qt::LeftButton);
        });
        EXPECT_EQ(runTask(FilePasswordService::promptPassword(u"a.pdf"_qs, u"Wrong Password"_qs)), answer.expected);
        EXPECT_TRUE(overlayHidden);
        EXPECT_TRUE(main->isLoading());
        EXPECT_EQ(main->loadingTitle(), u"Importing"_qs);
        EXPECT_EQ(main->loadingMessage(), u"Importing Books （1/2）"_qs);
        EXPECT_EQ(main->loadingProgress(), 0.5);
        EXPECT_EQ(main->loadingFileName(), u"a.pdf"_qs);
        EXPECT_EQ(main->loadingCancelText(), u"Stop"_qs);
        ASSERT_TRUE(main->loadingOnCancel());
        main->loadingOnCancel()();
        EXPECT_TRUE(cancelled);
    }
    main->loadingEnd();
    // The controller holds a pointer to page, a local of this test, so it is cleared while page
    // still exists.
    ControllerRegistry::instance().clear();
    MainController::setCachedPrefs(nullptr);
    S::resetForTesting();
}
