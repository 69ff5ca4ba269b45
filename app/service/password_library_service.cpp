#include "app/service/password_library_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"

QCoro::Task<QStringList> PasswordLibraryService::getPasswords()
{
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllPasswordLibrary();
    QStringList passwords;
    for (const QVariantMap& row : rows) {
        const QString password = row.value(QStringLiteral("password")).toString();
        if (!password.isEmpty()) {
            passwords.append(password);
        }
    }
    co_return passwords;
}

QCoro::Task<std::optional<QString>> PasswordLibraryService::findFirstValidPassword(Test test, QSet<QString> exclude)
{
    const QStringList passwords = co_await getPasswords();
    for (const QString& password : passwords) {
        if (exclude.contains(password)) {
            continue;
        }
        const bool opens = co_await test(password);
        if (opens) {
            std::optional<QString> found = password;
            co_return found;
        }
    }
    co_return std::nullopt;
}
