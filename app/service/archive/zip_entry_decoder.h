#pragma once

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

#include <QByteArray>

#include <functional>
#include <optional>

// A ZIP error whose text form is its message alone ("password error").
class ZipArchiveException : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override { return message(); }

    static ZipArchiveException passwordError() { return ZipArchiveException(QStringLiteral("password error")); }
};

// Where decoded bytes go. `reset` starts over: a wrong password can pass the quick check
// and fail only at the end, and the next candidate must not inherit its bytes.
class ZipEntrySink {
public:
    virtual ~ZipEntrySink() = default;
    virtual void reset() = 0;
    virtual void write(const char* data, qsizetype size) = 0;
};

// The decoded bytes in memory, reserved for `expected` bytes (callers bound it).
class ZipMemorySink : public ZipEntrySink {
public:
    explicit ZipMemorySink(qint64 expected) : expected_(expected < 0 ? 0 : expected) {}
    void reset() override
    {
        bytes.clear();
        bytes.reserve(static_cast<qsizetype>(expected_));
    }
    void write(const char* data, qsizetype size) override { bytes.append(data, size); }

    QByteArray bytes;

private:
    qint64 expected_;
};

// What the decoder needs of one entry. The sizes and CRC come from the central directory;
// method and AES parameters of an encrypted entry come from its (normalised) local header.
struct ZipEntryDecodeRequest {
    quint16 flags = 0;
    int method = 0;
    quint32 crc32 = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    // 30 bytes, then the name and extra field, as found at the entry's offset.
    QByteArray localHeader;
    QByteArray nameAndExtra;
    // The file offset of the entry's data.
    qint64 dataOffset = 0;
    // Key bytes for an encrypted entry.
    std::optional<QByteArray> password;
};

// Decrypts (ZipCrypto, WinZip AES) and decompresses (stored, raw deflate, XZ) one entry,
// streaming the data from the file in chunks, so the memory used does not grow with the
// entry. Output beyond the declared size is refused, which stops inflation bombs, and the
// CRC-32 is checked whenever the directory records one.
// Failures: ZipArchiveException "password error" for a wrong key; FormatError for damaged
// data; UnsupportedError for a method this reader does not decode.
class ZipEntryDecoder {
public:
    static void decode(const RandomAccessFile& file, const ZipEntryDecodeRequest& request, ZipEntrySink& sink);
    // The same over bytes already fetched (a remote entry): dataOffset indexes `bytes`.
    static void decode(const QByteArray& bytes, const ZipEntryDecodeRequest& request, ZipEntrySink& sink);

private:
    static void decodeFrom(const std::function<QByteArray(qint64, qint64)>& read, const ZipEntryDecodeRequest& request,
                           ZipEntrySink& sink);
};
