#pragma once

#include "reader_core/src/document/reader_document.h"

#include <QByteArray>
#include <QByteArrayList>

#include <qcoro/qcorotask.h>

// Sections at least this large hand the memory their parse freed back to the system. A
// trim walks every malloc arena of the process, and the next section faults the pages in
// again, so for the many small sections of a book it costs far more than it keeps.
inline constexpr qsizetype kTrimmedSectionBytes = qsizetype(4) * 1024 * 1024;

// Decodes and parses one markup file in a short-lived worker thread, so large sections
// never stall the UI thread. Format errors keep their kind; other failures become state
// errors.
QCoro::Task<ReaderDocumentPtr> parseDocumentOffThread(QByteArray bytes, QString path, QString mediaType);
// The XML read of a document's UTF-8 bytes in pieces, each freed once read, for a caller
// that hands over the only reference. None when pieces of a rewritten document turn out no
// well-formed XML and must be read again for parseDocumentOffThread; a single piece (the
// document as read) and the other fallbacks are parsed here.
QCoro::Task<ReaderDocumentPtr> parseXmlPiecesOffThread(QByteArrayList pieces, QString path, QString mediaType);
