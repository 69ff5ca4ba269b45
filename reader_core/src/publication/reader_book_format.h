#pragma once

#include <QString>

enum class ReaderBookFormat { epub, txt, mobi, markdown };

// "ReaderBookFormat.epub" and so on.
QString toString(ReaderBookFormat format);
