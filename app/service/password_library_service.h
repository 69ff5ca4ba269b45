#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The user's passwords for encrypted files, tried before the user is asked. Every call
// reads the table again; passwords are never logged.
class PasswordLibraryService {
public:
    using Test = std::function<QCoro::Task<bool>(QString)>;

    // In the order they were added, empty values left out.
    static QCoro::Task<QStringList> getPasswords();
    // The first password (oldest first, `exclude` skipped) that passes `test`; a failing
    // test ends the search with its error.
    static QCoro::Task<std::optional<QString>> findFirstValidPassword(Test test, QSet<QString> exclude = {});
};
