#pragma once

#include <QString>

// UTF-8 text as a QString, for tables of cases written as plain string literals.
inline QString lit(const char* text)
{
    return QString::fromUtf8(text);
}
