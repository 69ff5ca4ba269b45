#pragma once

#include "reader_core/src/document/reader_document.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

// Decodes and parses one markup file in a short-lived worker thread, so large sections
// never stall the UI thread. Format errors keep their kind; other failures become state
// errors.
QCoro::Task<ReaderDocumentPtr> parseDocumentOffThread(QByteArray bytes, QString path, QString mediaType);
