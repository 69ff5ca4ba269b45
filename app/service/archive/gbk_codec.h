#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// GBK, the Chinese code page many ZIP tools still write names and passwords in.
class GbkCodec {
public:
    // None when the bytes are not valid GBK.
    static std::optional<QString> decodeStrict(const QByteArray& bytes);
    // Characters outside GBK become the codec's substitute byte; none only when the codec
    // itself is unavailable.
    static std::optional<QByteArray> encode(const QString& text);
};
