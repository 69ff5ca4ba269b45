#pragma once

#include "reader_core/src/txt/txt_encoding.h"
#include "reader_core/src/txt/txt_line_splitter.h"

#include <qcoro/qcorotask.h>

#include <vector>

// Reads and splits the lines of bytes [startByte, endByte) of a TXT file in a
// short-lived worker, with the indexer's line limit so cut lines come out the same.
QCoro::Task<std::vector<TxtLine>> readTxtBlockLines(QString path, TxtEncoding encoding, qint64 startByte, qint64 endByte);

// The same, on the calling thread.
std::vector<TxtLine> readTxtBlockLinesNow(const QString& path, TxtEncoding encoding, qint64 startByte, qint64 endByte);
