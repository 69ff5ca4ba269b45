#pragma once

#include <QByteArray>
#include <QString>

// Refuses, before any engine call, a PDF whose page tree lists a node inside itself: Qt
// PDF's engine computes on such a file for good, behind the one lock every document
// shares. Read with the project's own object reader, which walks the tree with a stack
// and a visit limit. A tree it cannot find (say, in the object streams of a file locked
// with a user password) is left to the engine.
class PdfPageTreeCheck {
public:
    // FormatError with damagedText() for a damaged page tree; a file that cannot be read
    // passes, for the engine to report.
    static void check(const QString& path);
    static bool isDamaged(const QByteArray& bytes);

    static QString damagedText() { return QStringLiteral("The PDF's page tree is damaged"); }
};
