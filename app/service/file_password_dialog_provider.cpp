#include "app/service/file_password_dialog_provider.h"

#include "app/generated/l10n.h"
#include "app/service/file_password_service.h"
#include "app/service/password_library_service.h"

QCoro::Task<std::optional<QString>> FilePasswordDialogProvider::nextPassword()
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
    const QString error = typedOnce_ ? S::texts().passwordWrong() : QString();
    const std::optional<QString> typed = co_await FilePasswordService::promptPassword(fileName_, error);
    if (typed) {
        typedOnce_ = true;
        lastPassword_ = typed;
    }
    co_return typed;
}
