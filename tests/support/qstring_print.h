#pragma once

#include <QString>

#include <ostream>

// gtest prints a QString as its text rather than its bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }
