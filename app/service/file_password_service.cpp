#include "app/service/file_password_service.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/service/password_library_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPointer>
#include <QVBoxLayout>

namespace {

FilePasswordService::Prompt& testPrompt()
{
    static FilePasswordService::Prompt prompt;
    return prompt;
}

QPdfDocument::Error openPdf(const QString& path, const QString& password)
{
    QPdfDocument document;
    document.setPassword(password);
    const QPdfDocument::Error error = document.load(path);
    document.close();
    return error;
}

QCoro::Task<bool> pdfPasswordTest(QString path, QString password)
{
    co_return FilePasswordService::validatePdfPassword(path, password);
}

} // namespace

void FilePasswordService::setPromptForTesting(Prompt prompt)
{
    testPrompt() = std::move(prompt);
}

bool FilePasswordService::validatePdfPassword(const QString& path, const QString& password)
{
    return openPdf(path, password) == QPdfDocument::Error::None;
}

bool FilePasswordService::pdfNeedsPassword(const QString& path)
{
    const QPdfDocument::Error error = openPdf(path, QString());
    switch (error) {
    case QPdfDocument::Error::None:
        return false;
    case QPdfDocument::Error::IncorrectPassword:
        return true;
    case QPdfDocument::Error::FileNotFound:
        throw FormatError(QStringLiteral("File not found"));
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        throw UnsupportedError(QStringLiteral("Unsupported PDF security scheme"));
    default:
        throw FormatError(QStringLiteral("Invalid PDF file"));
    }
}

QCoro::Task<std::optional<QString>> FilePasswordService::preparePdfPasswordForImport(QString path)
{
    if (!pdfNeedsPassword(path)) {
        co_return QString();
    }
    // The test holds a pointer only: g++ 12 may destroy the temporary function object of a
    // co_await twice, which is harmless only without heap state.
    const QString* file = &path;
    std::optional<QString> known = co_await PasswordLibraryService::findFirstValidPassword(
        [file](QString password) { return pdfPasswordTest(*file, password); });
    if (known) {
        co_return known;
    }
    const std::optional<QString> typed = co_await promptPassword(QFileInfo(path).fileName());
    if (!typed) {
        co_return std::nullopt;
    }
    if (validatePdfPassword(path, *typed)) {
        std::optional<QString> accepted = typed;
        co_return accepted;
    }
    showDefaultToast(S::texts().passwordWrong());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FilePasswordService::promptPassword(QString fileName)
{
    if (testPrompt()) {
        co_return testPrompt()(fileName);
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
    const S& texts = DesktopDialog::textsAt(context);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(fileName);
    auto* dialog = new DesktopDialog(context, texts.enterPassword(), field);
    dialog->setBarrierDismissible(false);
    QPointer<QLineEdit> guard(field);
    dialog->addAction(texts.cancel(), [dialog]() { dialog->close(); });
    dialog->addAction(texts.sure(), [dialog, guard]() { dialog->close(guard ? guard->text() : QString()); });
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog, guard]() {
        dialog->close(guard ? guard->text() : QString());
    });
    dialog->open();
    field->setFocus();
    const QVariant answer = co_await dialog->result();
    if (wasLoading && ControllerRegistry::instance().tryFind<MainController>() == main) {
        main->loadingUpdate(title, message, options);
    }
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

QCoro::Task<std::optional<QString>> FilePasswordDialogProvider::call()
{
    if (!savedPasswordUsed_ && !savedPassword_.isEmpty()) {
        savedPasswordUsed_ = true;
        lastPassword_ = savedPassword_;
        std::optional<QString> saved = savedPassword_;
        co_return saved;
    }
    if (!libraryPasswords_) {
        QStringList passwords = co_await PasswordLibraryService::getPasswords();
        passwords.removeAll(savedPassword_);
        libraryPasswords_ = passwords;
    }
    if (libraryIndex_ < libraryPasswords_->size()) {
        const QString next = libraryPasswords_->at(libraryIndex_++);
        lastPassword_ = next;
        std::optional<QString> handed = next;
        co_return handed;
    }
    const std::optional<QString> typed = co_await FilePasswordService::promptPassword(fileName_);
    if (typed) {
        lastPassword_ = typed;
    }
    co_return typed;
}
