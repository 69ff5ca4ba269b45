#pragma once

#include "reader_core/src/document/reader_document.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cstddef>

#include <qcoro/qcorotask.h>

// Sections at least this large may hand the memory their parse freed back to the system.
inline constexpr qsizetype kTrimmedSectionBytes = qsizetype(4) * 1024 * 1024;
// How much freed memory malloc may keep for the next sections before it is handed back.
inline constexpr std::size_t kRetainedFreeHeapBytes = std::size_t(32) * 1024 * 1024;

// Hands malloc's freed memory back to the system when what it holds unused grew by more
// than `retained` since the last trim (or since the least it held); true when it did. A trim walks every arena of the process and the pages it hands
// back fault in again as the next section fills them, so trimming whenever a large
// section was read cost far more than the memory kept: malloc's own count of free bytes
// decides instead.
bool trimFreedHeap(std::size_t retained = kRetainedFreeHeapBytes);

// Decodes and parses one markup file in a short-lived worker thread, so large sections
// never stall the UI thread. Format errors keep their kind; other failures become state
// errors.
QCoro::Task<ReaderDocumentPtr> parseDocumentOffThread(QByteArray bytes, QString path, QString mediaType);
// The XML read of a document's UTF-8 bytes in pieces, each freed once read, for a caller
// that hands over the only reference. None when pieces of a rewritten document turn out no
// well-formed XML and must be read again for parseDocumentOffThread; a single piece (the
// document as read) and the other fallbacks are parsed here.
QCoro::Task<ReaderDocumentPtr> parseXmlPiecesOffThread(QByteArrayList pieces, QString path, QString mediaType);
