#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The environment for running this test binary again on one of its cases. The parent's
// shard is left out: filtered down to one case, the child's shard could be empty and
// pass without running it.
inline QProcessEnvironment childTestEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // A child the test kills cannot remove its temporary folders: they go inside one of
    // the parent's, which goes when the parent ends.
    static QTemporaryDir childTemp;
    if (childTemp.isValid()) {
        environment.insert(QStringLiteral("TMPDIR"), childTemp.path());
    }
    return environment;
}

// Runs the case `testName` of this binary again in a fresh process, with the variable
// `marker` set so the case knows it is the child. Its output is forwarded. The deadline
// only catches a hang: under load the child is slow.
inline ::testing::AssertionResult runCaseAlone(const QString& testName, const QString& marker)
{
    QProcess child;
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(marker, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    if (!child.waitForFinished(300000)) {
        return ::testing::AssertionFailure() << "the case in a process of its own did not end";
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        return ::testing::AssertionFailure() << "the case in a process of its own failed (exit code " << child.exitCode()
                                             << "): its output is above";
    }
    return ::testing::AssertionSuccess();
}
