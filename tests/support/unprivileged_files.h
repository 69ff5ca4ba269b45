#pragma once

#include "tests/support/child_test_environment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

// A file of `size` bytes, its folders made first.
inline void writeTestBytes(const QString& path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// Root reads every folder whatever its permissions. As root this runs the one test case
// `filter` again in a child without the two capabilities that allow it, waits for it and
// gives true: the caller returns. Otherwise (already unprivileged, or in that child) it
// gives false and the caller goes on.
inline bool rerunWithoutFileOverride(const QString& filter)
{
    const QString marker = QStringLiteral("TARVO_UNPRIVILEGED_FILES_CHILD");
    if (geteuid() != 0 || !qEnvironmentVariableIsEmpty(marker.toUtf8().constData())) {
        return false;
    }
    QProcess child;
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(marker, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                 QStringLiteral("--inh-caps=-dac_override,-dac_read_search"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + filter});
    EXPECT_TRUE(child.waitForFinished(300000)); // only a hang: a loaded machine runs the child slowly
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return true;
}
