#pragma once

#include <QString>

// Fixtures committed with the tests.
inline QString fixturePath(const QString& relative)
{
    return QStringLiteral(TARVO_TEST_FIXTURES "/") + relative;
}
