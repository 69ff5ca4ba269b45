#pragma once

#include "reader_core/src/mobi/mobi_bytes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Book text bytes in the header's encoding: 65001 strict UTF-8, 1252 Windows-1252;
// anything else is refused.
QString decodeMobiText(QByteArrayView bytes, quint32 encoding);

// The MOBI header of record 0 (or of the KF8 part of a combo book) with its EXTH metadata.
class MobiHeader {
public:
    explicit MobiHeader(QByteArray record, bool palmDoc = false);

    bool palmDoc() const { return palmDoc_; }
    const MobiBytes& bytes() const { return bytes_; }
    // A 32-bit field of the MOBI header; `absent` when the header is too short for it.
    quint32 field(qint64 offset, quint32 absent = 0) const;

    quint32 compression() const { return bytes_.uint16(0); }
    quint32 textLength() const { return bytes_.uint32(4); }
    quint32 textRecordCount() const { return bytes_.uint16(8); }
    quint32 encoding() const { return palmDoc_ ? 1252 : field(28); }
    quint32 version() const { return palmDoc_ ? 0 : field(36); }
    quint32 resourceStart() const { return field(108, 0xFFFFFFFF); }
    quint32 trailingFlags() const { return field(240); }

    std::optional<QString> text(quint32 type) const;
    std::optional<quint32> number(quint32 type) const;
    QString decode(QByteArrayView bytes) const { return decodeMobiText(bytes, encoding()); }
    QString title() const;
    QStringList authors() const;

private:
    QByteArray record_;
    MobiBytes bytes_;
    QHash<quint32, QList<QByteArrayView>> exth_;
    bool palmDoc_;
};
