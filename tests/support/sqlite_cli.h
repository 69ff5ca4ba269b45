#pragma once

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

// Runs SQL on a database file with the sqlite3 command-line shell, the way a test fills
// a library with rows the application did not write.
inline void sqliteCli(const QString& path, const QString& sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    ASSERT_TRUE(shell.waitForStarted(60000)) << "sqlite3 is missing";
    shell.write(sql.toUtf8());
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}
