#pragma once

#include "app/service/archive/seven_zip_byte_source.h"
#include "app/service/archive/seven_zip_chunk_sink.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

struct evp_cipher_ctx_st;

namespace detail {

// Derived keys by cycles and salt, for the one password of an open extractor.
class SevenZipAesKeyCache {
public:
    explicit SevenZipAesKeyCache(std::optional<QString> password = std::nullopt) : password_(std::move(password)) {}

    const std::optional<QString>& password() const { return password_; }
    QByteArray key(const QByteArray& salt, int cycles);
    void clear() { keys_.clear(); }
    int derivations() const { return derivations_; }

private:
    std::optional<QString> password_;
    QHash<QString, QByteArray> keys_;
    int derivations_ = 0;
};

// SHA-256 over salt, UTF-16LE password and a 64-bit counter, 2^cycles times; 63 cycles
// takes salt and password bytes as the key.
QByteArray deriveAesKey(const QString& password, const QByteArray& salt, int cycles);

// The decrypted stream of a 7zAES coder, exactly outSize bytes, decrypted in place in
// pieces of 1 MiB. Fails at construction when no password was given.
class SevenZipAesSource : public SevenZipByteSource {
public:
    static constexpr qint64 kPieceSize = 1048576;

    SevenZipAesSource(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                      SevenZipAesKeyCache& keys);
    ~SevenZipAesSource() override;

protected:
    bool refill() override;
    qint64 remainingAfterBlock() const override { return outputLeft_; }

private:
    SevenZipByteSource& input_;
    qint64 outputLeft_;
    QByteArray piece_;
    evp_cipher_ctx_st* cipher_ = nullptr;
};

void decodeAesToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                     SevenZipChunkSink& sink, SevenZipAesKeyCache& keys);

} // namespace detail
