#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment for running this test binary again on one of its cases. The parent's
// shard is left out: filtered down to one case, the child's shard could be empty and
// pass without running it.
inline QProcessEnvironment childTestEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}
