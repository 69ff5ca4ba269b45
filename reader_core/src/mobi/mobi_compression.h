#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The most bytes one decompressed text record may have.
inline constexpr qint64 kMobiRecordOutputLimit = 1048576;

// PalmDOC LZ77 of one text record.
QByteArray decompressPalmDoc(QByteArrayView input);

// The record without its trailing entries and multibyte trailer; `flags` is the header's
// extra-data flags. A view of the same bytes.
QByteArrayView removeMobiTrailingData(QByteArrayView record, quint32 flags);
