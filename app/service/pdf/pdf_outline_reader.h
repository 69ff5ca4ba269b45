#pragma once

#include "app/service/pdf/pdf_engine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A PDF's outline read with the project's own object reader: titles and the pages they
// go to. Qt PDF's bookmark model loads every target page to find the spot on it, seconds
// for a long outline, where only the page number is wanted.
class PdfOutlineReader {
public:
    // None when the file is not one this reader can answer for (encrypted, no catalog or
    // page tree found); the engine's own model answers then. At most `maxNodes` entries;
    // a list that loops or a name tree that lists itself ends where it comes back.
    static std::optional<QList<PdfOutlineNode>> read(const QByteArray& bytes, int maxNodes);
    static std::optional<QList<PdfOutlineNode>> readFile(const QString& path, int maxNodes);
};
