#pragma once

#include <QString>

// Fixtures committed with the tests, and the shared read-only test data beside the project.
inline QString fixturePath(const QString& relative)
{
    return QStringLiteral(TARVO_TEST_FIXTURES "/") + relative;
}

inline QString sharedTestDataPath(const QString& relative)
{
    return QStringLiteral(TARVO_SHARED_TESTDATA "/") + relative;
}
