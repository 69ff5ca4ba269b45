/*
 * Turns a password and the coder's salt into an AES-256 key, caches it, and decrypts the packed
 * stream block by block in CBC mode. The source's constructor parses the properties, checks the
 * sizes and sets up the cipher; refill then decrypts one piece at a time and exposes it through
 * cursor and end. The key cache is shared by reference, so streams with the same salt and cycle
 * count pay for the derivation once.
 */
#include "app/service/archive/seven_zip_aes_decoder.h"

#include "app/service/archive/seven_zip_password_exception.h"
#include "platform/tarvo_error.h"

#include <openssl/evp.h>

#include <algorithm>

namespace detail {

namespace {

[[noreturn]] void failStream()
{
    throw FormatError(QStringLiteral("Invalid 7z AES stream"));
}

// Each UTF-16 unit gives two bytes, low byte first: "A" becomes 41 00. Characters outside the
// basic plane contribute both surrogates.
QByteArray passwordBytes(const QString& password)
{
    QByteArray bytes;
    bytes.reserve(password.size() * 2);
    for (const QChar unit : password) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

// The commas keep different salts apart: bytes 1, 23 and bytes 12, 3 would otherwise both read
// "123". Salt 1, 2 with 19 cycles gives "19:1,2".
QString cacheKey(const QByteArray& salt, int cycles)
{
    QString key = QString::number(cycles) + QLatin1Char(':');
    for (int i = 0; i < salt.size(); ++i) {
        if (i > 0) {
            key += QLatin1Char(',');
        }
        key += QString::number(static_cast<uint8_t>(salt[i]));
    }
    return key;
}

} // namespace

QByteArray deriveAesKey(const QString& password, const QByteArray& salt, int cycles)
{
    const QByteArray secret = salt + passwordBytes(password);
    // No hashing in this case: the first 32 bytes are the key, filled up with zeros when there are
    // fewer.
    if (cycles == 63) {
        QByteArray key = secret.left(32);
        key.append(32 - key.size(), '\0');
        return key;
    }
    // Rounds are fed in batches: the digest sees the same byte stream either way.
    const qint64 roundSize = secret.size() + 8;
    const qint64 rounds = qint64(1) << cycles;
    // An 8-character password without salt makes rounds of 16 + 8 = 24 bytes, so a batch holds
    // 65536 / 24 = 2730 of them. With 19 cycles, 524288 rounds take 192 full batches and one of
    // 128. The lower bound of 1 covers a secret longer than a batch.
    const qint64 batchRounds = std::max<qint64>(1, std::min<qint64>(rounds, 65536 / roundSize));
    QByteArray batch(batchRounds * roundSize, '\0');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        throw StateError(QStringLiteral("SHA-256 is not available"));
    }
    uint64_t counter = 0;
    for (qint64 done = 0; done < rounds;) {
        const qint64 now = std::min(batchRounds, rounds - done);
        char* out = batch.data();
        for (qint64 i = 0; i < now; ++i) {
            std::copy(secret.constBegin(), secret.constEnd(), out);
            out += secret.size();
            // The counter is written low byte first and runs on across batches, never restarting.
            for (int b = 0; b < 8; ++b) {
                *out++ = static_cast<char>((counter >> (8 * b)) & 0xFF);
            }
            ++counter;
        }
        EVP_DigestUpdate(digest.get(), batch.constData(), static_cast<size_t>(now * roundSize));
        done += now;
    }
    QByteArray key(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), reinterpret_cast<unsigned char*>(key.data()), &length);
    return key;
}

QByteArray SevenZipAesKeyCache::key(const QByteArray& salt, int cycles)
{
    const QString name = cacheKey(salt, cycles);
    auto found = keys_.constFind(name);
    if (found != keys_.constEnd()) {
        return *found;
    }
    // Counts real derivations, not lookups; clear() empties the keys but leaves this number.
    ++derivations_;
    QByteArray derived = deriveAesKey(password_.value_or(QString()), salt, cycles);
    keys_.insert(name, derived);
    return derived;
}

SevenZipAesSource::SevenZipAesSource(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                                     SevenZipAesKeyCache& keys)
    : input_(input), outputLeft_(outSize)
{
    if (!keys.password()) {
        throw SevenZipPasswordException(true);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(properties.constData());
    int cycles = 0;
    int saltSize = 0;
    int ivSize = 0;
    int headerSize = 0;
    if (!properties.isEmpty()) {
        // The low six bits are the cycle count; the top two each add one to the salt and IV sizes.
        // Bytes 53 07 (hex) mean 19 cycles, no salt and an IV of 7 + 1 = 8 bytes, so the
        // properties must be 10 bytes long.
        cycles = bytes[0] & 63;
        headerSize = 1;
        if (bytes[0] >= 64) {
            if (properties.size() < 2) {
                throw FormatError(QStringLiteral("Invalid 7z AES properties"));
            }
            saltSize = (bytes[1] >> 4) + (bytes[0] >> 7);
            ivSize = (bytes[1] & 15) + ((bytes[0] >> 6) & 1);
            headerSize = 2;
        }
    }
    if (properties.size() != headerSize + saltSize + ivSize) {
        failStream();
    }
    const qint64 available = input.remaining();
    // The input must be whole blocks with less than one block of padding: an output of 20 bytes
    // needs exactly 32 bytes of input.
    if (available % 16 != 0 || available < outSize || available >= outSize + 16) {
        failStream();
    }
    // Tested before the derivation, whose cost doubles with each step; 24 already means about 16.8
    // million rounds.
    if (cycles >= 25 && cycles != 63) {
        throw UnsupportedError(QStringLiteral("Unsupported 7z AES cycle count"));
    }
    const QByteArray salt = properties.mid(headerSize, saltSize);
    QByteArray iv = properties.mid(headerSize + saltSize, ivSize);
    // ivSize is at most 15 + 1, so the fill count cannot go negative.
    iv.append(16 - iv.size(), '\0');
    const QByteArray key = keys.key(salt, cycles);

    cipher_ = EVP_CIPHER_CTX_new();
    if (!cipher_
        || EVP_DecryptInit_ex(cipher_, EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
               != 1) {
        // The destructor does not run when a constructor throws, so the context is released here;
        // OpenSSL accepts null.
        EVP_CIPHER_CTX_free(cipher_);
        throw StateError(QStringLiteral("AES-256 is not available"));
    }
    // With padding on, OpenSSL would hold back the last block, and refill would see fewer bytes
    // written than it passed in.
    EVP_CIPHER_CTX_set_padding(cipher_, 0);
}

SevenZipAesSource::~SevenZipAesSource()
{
    EVP_CIPHER_CTX_free(cipher_);
}

bool SevenZipAesSource::refill()
{
    cursor = end = nullptr;
    // Input past the output (the padding of the last block) is dropped unread.
    if (outputLeft_ <= 0) {
        return false;
    }
    // The input length and kPieceSize are both multiples of 16, so each piece is whole blocks and
    // the cipher context carries the chaining to the next one.
    const qint64 pieceSize = std::min(kPieceSize, input_.remaining());
    if (pieceSize <= 0) {
        return false;
    }
    piece_.resize(pieceSize);
    auto* data = reinterpret_cast<uint8_t*>(piece_.data());
    if (input_.read(data, pieceSize) != pieceSize) {
        failStream();
    }
    int written = 0;
    if (EVP_DecryptUpdate(cipher_, data, &written, data, static_cast<int>(pieceSize)) != 1 || written != pieceSize) {
        failStream();
    }
    // Trims the padding from the last piece: with 20 bytes left and 32 decrypted, 20 are exposed.
    const qint64 take = std::min(outputLeft_, pieceSize);
    outputLeft_ -= take;
    // Points into piece_, so the block is valid only until the next refill.
    cursor = data;
    end = data + take;
    return true;
}

void decodeAesToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                     SevenZipChunkSink& sink, SevenZipAesKeyCache& keys)
{
    SevenZipAesSource source(properties, input, outSize, keys);
    while (source.nextBlock()) {
        sink.add(source.cursor, source.end - source.cursor);
        // Marks the block as consumed before the next one is requested.
        source.cursor = source.end;
    }
}

} // namespace detail
