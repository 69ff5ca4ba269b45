#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <utility>

// A big-endian reader over one record (or a slice of one) that refuses every read past its
// end with "Truncated MOBI structure". Slices are views: the underlying bytes must outlive them.
class MobiBytes {
public:
    explicit MobiBytes(QByteArrayView bytes) : bytes_(bytes) {}

    QByteArrayView bytes() const { return bytes_; }
    qint64 length() const { return bytes_.size(); }

    void require(qint64 offset, qint64 length) const;
    quint32 uint8(qint64 offset) const;
    quint32 uint16(qint64 offset) const;
    quint32 uint32(qint64 offset) const;
    QByteArrayView slice(qint64 offset, qint64 length) const;
    // One character per byte; for signatures such as "MOBI" and "EXTH".
    QString magic(qint64 offset = 0, qint64 length = 4) const;

private:
    QByteArrayView bytes_;
};

// The forward variable-width integer: 7 bits per byte, the byte with bit 7 set ends it.
// Answers (value, bytes read); end < 0 means the end of the bytes.
std::pair<quint32, int> readMobiVariableInteger(QByteArrayView bytes, qint64 offset, qint64 end = -1);
