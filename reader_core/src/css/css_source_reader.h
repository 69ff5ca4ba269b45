#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the style-sheet loader needs of an open publication: the decoded text of a
// resource by its path inside the book. A missing resource or undecodable text fails
// with a FormatError, which costs only that file; any other failure ends the load.
class CssSourceReader {
public:
    virtual ~CssSourceReader() = default;
    virtual QCoro::Task<QString> readCssText(const QString& path) = 0;
};
