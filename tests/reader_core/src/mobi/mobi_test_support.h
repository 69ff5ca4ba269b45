#pragma once

#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <QString>

namespace mobi_test {

inline QString fixture(const char* name)
{
    return fixturePath(QStringLiteral("mobi/") + QLatin1String(name));
}

// The message of the expected error kind; another kind or none shows up as a mismatch.
template <typename Error, typename F>
QString errorMessage(F&& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& other) {
        return QStringLiteral("<other: ") + errorText(other) + QLatin1Char('>');
    }
    return QStringLiteral("<no error>");
}

}
