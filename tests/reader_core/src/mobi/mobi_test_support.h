#pragma once

#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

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

// A test whose crafted books are written into a temporary folder of its own.
class CraftedBookTest : public ::testing::Test {
protected:
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_crafted_"));

    QString write(const QByteArray& bytes)
    {
        const QString path = folder.filePath(QStringLiteral("book%1.mobi").arg(++count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    int count = 0;
};

}
