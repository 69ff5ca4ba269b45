#include "app/service/file_password_service.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/local_rar_extractor.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/password_library_service.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "app/service/secure_storage_service.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>
#include <QPointer>

namespace {

FilePasswordService::Prompt& testPrompt()
{
    static FilePasswordService::Prompt prompt;
    return prompt;
}

// Opened and closed on the engine's worker, its page tree checked first: import never
// calls the engine on the UI thread. True when it opens, false when the password is
// refused; any other failure passes on.
QCoro::Task<bool> pdfOpens(QString path, std::optional<QString> password)
{
    const std::shared_ptr<QtPdfEngine> engine = QtPdfEngine::shared();
    PdfEngineDocument opened;
    try {
        // The call is made before the await: g++ 12 destroys the temporaries of a co_await
        // expression (the braced source, the argument copies) twice.
        const SharedFuture<PdfEngineDocument> opening = engine->open(PdfEngineSource{path, 0, nullptr}, password, false);
        opened = co_await opening;
    } catch (const PdfEngineError& error) {
        if (!error.passwordRefused()) {
            throw;
        }
        co_return false;
    }
    co_await engine->dispose(opened.id);
    co_return true;
}

QCoro::Task<bool> pdfPasswordTest(QString path, QString password)
{
    co_return co_await FilePasswordService::validatePdfPassword(path, password);
}

// Any failure of a ZIP test is a wrong password; RAR and 7z pass on what is not one.
QCoro::Task<bool> zipPasswordTest(QString path, QString password)
{
    try {
        co_return co_await LocalZipExtractor::validatePassword(path, password);
    } catch (const std::exception&) {
    }
    co_return false;
}

QCoro::Task<bool> rarPasswordTest(QString path, QString password)
{
    co_return co_await LocalRarExtractor::validatePassword(path, password);
}

QCoro::Task<bool> sevenZipPasswordTest(QString path, QString password)
{
    co_return co_await LocalSevenZipExtractor::validatePassword(path, password);
}

using PasswordTest = QCoro::Task<bool> (*)(QString, QString);

struct Kind {
    PasswordTest test;
    QString wrongText;
};

// Library first (oldest first, `exclude` skipped), then the prompt.
QCoro::Task<std::optional<QString>> knownThenAsked(QString path, Kind kind, QString shownName, QSet<QString> exclude)
{
    struct Probe {
        QString path;
        PasswordTest test;
    } probe{path, kind.test};
    // The test holds a pointer only: g++ 12 may destroy the temporary function object of
    // a co_await twice, which is harmless only without heap state.
    const Probe* state = &probe;
    std::optional<QString> known = co_await PasswordLibraryService::findFirstValidPassword(
        [state](QString password) { return state->test(state->path, password); }, exclude);
    if (known) {
        co_return known;
    }
    // Asked again, the error shown in the dialog, until a password opens the file or the
    // reader cancels.
    QString error;
    while (true) {
        const std::optional<QString> typed = co_await FilePasswordService::promptPassword(shownName, error);
        if (!typed) {
            co_return std::nullopt;
        }
        const bool opens = co_await kind.test(path, *typed);
        if (opens) {
            std::optional<QString> accepted = typed;
            co_return accepted;
        }
        error = kind.wrongText;
    }
}

// "" for a file that needs no password, else the library and then the user.
QCoro::Task<std::optional<QString>> whenEncrypted(QString path, bool encrypted, Kind kind)
{
    if (!encrypted) {
        co_return QString();
    }
    const QString shown = QFileInfo(path).fileName();
    co_return co_await knownThenAsked(path, kind, shown, QSet<QString>());
}

} // namespace

void FilePasswordService::setPromptForTesting(Prompt prompt)
{
    testPrompt() = std::move(prompt);
}

QCoro::Task<bool> FilePasswordService::validatePdfPassword(QString path, QString password)
{
    try {
        co_return co_await pdfOpens(path, password);
    } catch (const std::exception&) {
    }
    co_return false;
}

QCoro::Task<bool> FilePasswordService::pdfNeedsPassword(QString path)
{
    const bool opens = co_await pdfOpens(path, std::nullopt);
    co_return !opens;
}

QCoro::Task<std::optional<QString>> FilePasswordService::preparePdfPasswordForImport(QString path)
{
    const bool encrypted = co_await pdfNeedsPassword(path);
    const Kind kind{&pdfPasswordTest, S::texts().passwordWrong()};
    co_return co_await whenEncrypted(path, encrypted, kind);
}

QCoro::Task<std::optional<QString>> FilePasswordService::prepareZipPasswordForImport(QString path)
{
    const bool encrypted = co_await LocalZipExtractor::hasEncryptedEntries(path);
    const Kind kind{&zipPasswordTest, S::texts().passwordWrong()};
    co_return co_await whenEncrypted(path, encrypted, kind);
}

QCoro::Task<std::optional<QString>> FilePasswordService::prepareRarPasswordForImport(QString path)
{
    const bool encrypted = co_await LocalRarExtractor::hasEncryptedEntries(path);
    const Kind kind{&rarPasswordTest, S::texts().rarPasswordOrCorrupt()};
    co_return co_await whenEncrypted(path, encrypted, kind);
}

QCoro::Task<std::optional<QString>> FilePasswordService::prepareSevenZipPasswordForImport(QString path,
                                                                                        std::optional<QString> fileName,
                                                                                        QString initialPassword)
{
    const bool encrypted = co_await LocalSevenZipExtractor::hasEncryptedEntries(path);
    if (!encrypted) {
        co_return QString();
    }
    const bool initialOpens = co_await sevenZipPasswordTest(path, initialPassword);
    if (initialOpens) {
        std::optional<QString> initial = initialPassword;
        co_return initial;
    }
    const Kind kind{&sevenZipPasswordTest, S::texts().sevenZipPasswordOrCorrupt()};
    const QString shown = fileName.value_or(QFileInfo(path).fileName());
    QSet<QString> tried;
    tried.insert(initialPassword);
    co_return co_await knownThenAsked(path, kind, shown, tried);
}

QCoro::Task<std::optional<QString>> FilePasswordService::prepareArchivePasswordForImport(QString path)
{
    const ComicArchiveFormat::Kind kind = co_await ComicArchiveFormat::kindOfFile(path);
    if (kind == ComicArchiveFormat::Kind::sevenZip) {
        co_return co_await prepareSevenZipPasswordForImport(path);
    }
    if (kind == ComicArchiveFormat::Kind::rar) {
        co_return co_await prepareRarPasswordForImport(path);
    }
    co_return co_await prepareZipPasswordForImport(path);
}

QString FilePasswordService::pdfPasswordKey(qint64 bookId)
{
    return QStringLiteral("pdfPassword:book:") + QString::number(bookId);
}

QCoro::Task<> FilePasswordService::rememberPdfPassword(qint64 bookId, QString password)
{
    try {
        co_await SecureStorageService::instance().putSecureData(pdfPasswordKey(bookId), password);
    } catch (const std::exception& error) {
        // The book stays; its reader asks for the password at the next opening.
        debugLog(QStringLiteral("PDF password not kept: ") + errorText(error));
    }
}

QCoro::Task<std::optional<QString>> FilePasswordService::promptPassword(QString fileName, QString error)
{
    if (testPrompt()) {
        co_return testPrompt()(fileName, error);
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QPointer<QWidget> context = main ? main->context() : nullptr;
    if (!context) {
        co_return std::nullopt;
    }
    main->launchSplash().requireInteraction();
    // The overlay gives way to the dialog and comes back as it was.
    const bool wasLoading = main->isLoading();
    const QString title = main->loadingTitle();
    const QString message = main->loadingMessage();
    MainController::LoadingOptions options{main->loadingProgress(), main->loadingFileName(), main->loadingCancelText(),
                                           main->loadingOnCancel()};
    if (wasLoading) {
        main->loadingEnd();
    }
    std::optional<QString> answer = co_await UserNotice::current().enterPassword(context, fileName, error);
    if (wasLoading && ControllerRegistry::instance().tryFind<MainController>() == main) {
        main->loadingUpdate(title, message, options);
    }
    co_return answer;
}
