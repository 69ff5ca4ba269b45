#pragma once

#include "app/service/pdf/pdf_byte_source.h"
#include "app/service/pdf/pdf_xref_reader.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PdfBlockingReader;

// Refuses, before any engine call, a PDF whose page tree lists a node inside itself or
// nests thousands of levels deep: Qt PDF's engine computes on such a file for good, behind
// the one lock every document shares. Read with the project's own object reader, which
// walks the tree with a stack and a visit limit. A tree it cannot find (say, in the object
// streams of a file locked with a user password) is left to the engine.
class PdfPageTreeCheck {
public:
    // FormatError with damagedText() for a damaged page tree; a file that cannot be read
    // passes, for the engine to report.
    static void check(const QString& path);
    static bool isDamaged(const QByteArray& bytes);

    // The same check of a file behind ranged reads (a remote one). It never scans the file:
    // the walk starts at the trailer and goes where the cross-reference sections point, so
    // it reads the blocks of the sections and of the tree's nodes, which the engine reads
    // next anyway; a node's kids are asked for together (PdfBlockingReader::prefetch), not
    // one after another. A file whose sections cannot be read passes, for the engine to
    // rebuild. It walks only as far as the engine goes to open the file and draw its first
    // page (PdfXrefReader::pageTreeIsDamagedThrough): before the engine goes further,
    // checkThrough walks on to the page it is asked for. Behind a link that reads side by
    // side the next pages' objects are asked for ahead (PdfXrefReader::prefetchNextPages).
    // `waiting` is told when each read begins (true) and ends (false): time the reads wait
    // for the network is not the engine's own.
    // Answers the object reader it walked with, whose prefetchPage then tells the reads of
    // one page's objects ahead of the engine.
    static std::shared_ptr<detail::PdfXrefReader> check(std::shared_ptr<PdfBlockingReader> reader, qint64 size,
                                                        std::function<void(bool)> waiting = {});
    static bool isDamagedByXref(detail::PdfByteSource source, detail::PdfXrefReader::Prefetch prefetch = {});
    // FormatError with damagedText() when the walk on to page `page` (from 0), or through
    // the whole tree without one, meets a damaged node.
    static void checkThrough(detail::PdfXrefReader& objects, std::optional<int> page);

    static QString damagedText() { return QStringLiteral("The PDF's page tree is damaged"); }
};
