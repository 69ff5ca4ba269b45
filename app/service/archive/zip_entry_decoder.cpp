/*
 * Decodes one ZIP entry by pulling its raw bytes through a chain of decryption, decompression and
 * output checks into a sink. Both public overloads wrap their source in a read callback and meet
 * in decodeFrom, which first settles the cipher and the real compression method. Each chunk is
 * then decrypted in place and fed to a decompressor, which pushes plain bytes into the output
 * stage. Cipher and decompressor state runs on from chunk to chunk, so the data must be read once,
 * in order, from its first byte. Bytes reach the sink before the closing checks, so a sink's
 * content counts only when decode returns without an exception.
 */
#include "app/service/archive/zip_entry_decoder.h"

#include "app/service/archive/zip_bytes.h"

#include "reader_core/src/zip/zip_crc32.h"

#include <lzma.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Upper bound on the raw bytes held at a time. InflateDecompressor::feed casts a chunk's size to
// zlib's uInt, so the value must also fit that type.
constexpr qint64 kChunk = 256 * 1024;
// WinZip AES stores only the first 10 bytes of the 20-byte HMAC-SHA1, placed right after the
// cipher text.
constexpr int kAesAuthLength = 10;

// The stage after decryption: hands plain data on and checks size and CRC.
class OutputStage {
public:
    OutputStage(ZipEntrySink& sink, qint64 declaredSize) : sink_(sink), declared_(declaredSize) {}

    void write(const char* data, qsizetype size)
    {
        // Decompressors call this even when a round produced nothing, so an empty block is normal.
        if (size <= 0) {
            return;
        }
        // Checked before the sink sees the block: with 10 bytes declared and 8 written, a block of
        // 3 is refused whole. Subtracting on the declared side avoids an overflowing sum.
        if (size > declared_ - written_) {
            throw FormatError(QStringLiteral("ZIP entry is larger than its declared size"));
        }
        written_ += size;
        crc_ = zipCrc32(crc_, data, size);
        sink_.write(data, size);
    }

    qint64 written() const { return written_; }
    quint32 crc() const { return crc_; }
    // Must be 0 once the decompressor has finished; decodeFrom treats anything else as a short
    // entry.
    qint64 remaining() const { return declared_ - written_; }

private:
    ZipEntrySink& sink_;
    qint64 declared_;
    qint64 written_ = 0;
    quint32 crc_ = 0;
};

// Decompression of the plain data.
class Decompressor {
public:
    // One object serves one entry. The caller feeds the chunks in order and then calls finish
    // once, which flushes held output and detects a stream that never reached its end.
    virtual ~Decompressor() = default;
    virtual void feed(const char* data, qsizetype size, OutputStage& out) = 0;
    virtual void finish(OutputStage& out) = 0;
};

class StoredDecompressor : public Decompressor {
public:
    void feed(const char* data, qsizetype size, OutputStage& out) override { out.write(data, size); }
    // Stored data has no end marker, so a short entry shows only in the size check at the end of
    // decodeFrom.
    void finish(OutputStage&) override {}
};

class InflateDecompressor : public Decompressor {
public:
    InflateDecompressor()
    {
        // Zeroed allocator fields make zlib use its default allocation functions.
        std::memset(&stream_, 0, sizeof(stream_));
        // A negative window size selects raw deflate, without the zlib header and checksum, which
        // is how ZIP stores it.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            throw StateError(QStringLiteral("Cannot start the inflater"));
        }
    }
    ~InflateDecompressor() override { inflateEnd(&stream_); }

    void feed(const char* data, qsizetype size, OutputStage& out) override
    {
        if (ended_) {
            return; // bytes after the end of the deflate stream are padding
        }
        // The cast only satisfies zlib's non-const pointer type; inflate does not write to its
        // input.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        std::array<char, 64 * 1024> buffer{};
        // The loop stops when the input is used up, even if the buffer was filled exactly and zlib
        // still holds output. That rest comes out in the next feed or in finish.
        while (stream_.avail_in > 0 && !ended_) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream_.avail_out = static_cast<uInt>(buffer.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible this round, so it is not
            // treated as damage.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                throw FormatError(QStringLiteral("Invalid deflate data in ZIP entry"));
            }
            out.write(buffer.data(), static_cast<qsizetype>(buffer.size() - stream_.avail_out));
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status == Z_BUF_ERROR && stream_.avail_out != 0) {
                // No progress although there was room for output: another round with the same
                // input would loop forever.
                break;
            }
        }
    }

    // Drains what zlib still holds without giving it new input. A full buffer means more may
    // follow, so the loop goes on; a partly filled one without the end marker means the stream was
    // cut off.
    void finish(OutputStage& out) override
    {
        std::array<char, 64 * 1024> buffer{};
        while (!ended_) {
            stream_.next_in = nullptr;
            stream_.avail_in = 0;
            stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream_.avail_out = static_cast<uInt>(buffer.size());
            const int status = inflate(&stream_, Z_FINISH);
            out.write(buffer.data(), static_cast<qsizetype>(buffer.size() - stream_.avail_out));
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (stream_.avail_out != 0) {
                throw FormatError(QStringLiteral("Truncated deflate data in ZIP entry"));
            }
        }
    }

private:
    z_stream stream_;
    bool ended_ = false;
};

class XzDecompressor : public Decompressor {
public:
    XzDecompressor()
    {
        // 256 MiB is far above what any XZ preset needs, and bounds a hostile header.
        if (lzma_stream_decoder(&stream_, 256ull << 20, 0) != LZMA_OK) {
            throw StateError(QStringLiteral("Cannot start the XZ decoder"));
        }
    }
    ~XzDecompressor() override { lzma_end(&stream_); }

    void feed(const char* data, qsizetype size, OutputStage& out) override
    {
        run(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size), LZMA_RUN, out);
    }
    void finish(OutputStage& out) override
    {
        run(nullptr, 0, LZMA_FINISH, out);
        if (!ended_) {
            throw FormatError(QStringLiteral("Truncated XZ data in ZIP entry"));
        }
    }

private:
    // Shared by feed and finish. It repeats while input is left or the buffer came back full,
    // since a full buffer can hide further output.
    void run(const uint8_t* data, size_t size, lzma_action action, OutputStage& out)
    {
        if (ended_) {
            return;
        }
        stream_.next_in = data;
        stream_.avail_in = size;
        std::array<uint8_t, 64 * 1024> buffer{};
        do {
            stream_.next_out = buffer.data();
            stream_.avail_out = buffer.size();
            const lzma_ret status = lzma_code(&stream_, action);
            // Written before the status is looked at, because the call that reports the end of the
            // stream can also deliver the last bytes.
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<qsizetype>(buffer.size() - stream_.avail_out));
            if (status == LZMA_STREAM_END) {
                ended_ = true;
                return;
            }
            // Exceeding the decoder's memory limit also ends here and is reported as invalid data.
            if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
                throw FormatError(QStringLiteral("Invalid XZ data in ZIP entry"));
            }
            // The decoder cannot go on with what it has. This is no error in mid-stream; finish
            // decides whether the stream was complete.
            if (status == LZMA_BUF_ERROR) {
                return;
            }
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

// Expects the real method, so for an AES entry the one from its AES block and not 99, which would
// be refused here.
std::unique_ptr<Decompressor> decompressorFor(int method)
{
    switch (method) {
    case 0: return std::make_unique<StoredDecompressor>();
    case 8: return std::make_unique<InflateDecompressor>();
    case 95: return std::make_unique<XzDecompressor>();
    default:
        throw UnsupportedError(QStringLiteral("Unsupported ZIP compression method %1").arg(method));
    }
}

// Traditional PKWARE encryption.
class ZipCryptoKeys {
public:
    explicit ZipCryptoKeys(const QByteArray& password)
    {
        for (char c : password) {
            update(static_cast<quint8>(c));
        }
    }

    void decrypt(char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            // Only the low 16 bits of keys_[2] matter. With its starting value 0x34567890, temp is
            // 0x7892, and bits 8 to 15 of 0x7892 * 0x7893 give the key byte 0xAB.
            const quint32 temp = (keys_[2] | 2u) & 0xFFFFu;
            const auto plain = static_cast<quint8>(static_cast<quint8>(data[i]) ^ ((temp * (temp ^ 1u)) >> 8));
            // The keys advance with the plain byte, not the cipher byte; one wrong byte therefore
            // spoils everything after it.
            update(plain);
            data[i] = static_cast<char>(plain);
        }
    }

private:
    // A bare CRC-32 table step, without the inversion before and after that a complete checksum
    // has.
    static quint32 crcByte(quint32 crc, quint8 byte)
    {
        static const std::array<quint32, 256> table = [] {
            std::array<quint32, 256> t{};
            for (quint32 n = 0; n < 256; ++n) {
                quint32 c = n;
                for (int k = 0; k < 8; ++k) {
                    // Example: n = 128 is shifted seven times down to 1, and the eighth step turns
                    // that into 0xEDB88320, so this is t[128].
                    c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                }
                t[n] = c;
            }
            return t;
        }();
        return table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    }

    // The order matters: each key is computed from the new value of the one before it. The
    // arithmetic is meant to wrap at 32 bits.
    void update(quint8 byte)
    {
        keys_[0] = crcByte(keys_[0], byte);
        keys_[1] = (keys_[1] + (keys_[0] & 0xFFu)) * 134775813u + 1u;
        keys_[2] = crcByte(keys_[2], static_cast<quint8>(keys_[1] >> 24));
    }

    std::array<quint32, 3> keys_{305419896u, 591751049u, 878082192u};
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// WinZip AES: AES in counter mode with a little-endian counter from 1, HMAC-SHA1 over the
// cipher text, keys from PBKDF2-HMAC-SHA1 with 1000 rounds.
class WinZipAes {
public:
    // Half the key length: 8, 12 or 16 bytes for strengths 1, 2 and 3. Other values fall into the
    // last case, so decodeFrom checks the range first.
    static int saltLength(int strength) { return strength == 1 ? 8 : strength == 2 ? 12 : 16; }

    WinZipAes(int strength, const QByteArray& password, const QByteArray& salt, const QByteArray& verifier)
    {
        const int keyLength = strength == 1 ? 16 : strength == 2 ? 24 : 32;
        // Holds the AES key, then a MAC key of equal length, then 2 verifier bytes. The longest
        // case is 32 + 32 + 2 = 66.
        std::array<unsigned char, 66> derived{};
        const int derivedLength = 2 * keyLength + 2;
        if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()),
                                   static_cast<int>(salt.size()), 1000, derivedLength, derived.data()) != 1) {
            throw StateError(QStringLiteral("Cannot derive the AES key"));
        }
        // A quick check on 2 bytes: about one wrong password in 65536 gets past it and is left to
        // verify. The verifier must hold at least 2 bytes.
        if (std::memcmp(derived.data() + 2 * keyLength, verifier.constData(), 2) != 0) {
            throw ZipArchiveException::passwordError();
        }
        // OpenSSL's own counter mode counts big-endian, so nextKeyBlock builds the counter blocks
        // itself and needs only the plain block cipher, which is ECB.
        const EVP_CIPHER* cipher = keyLength == 16 ? EVP_aes_128_ecb()
                                 : keyLength == 24 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
        cipher_.reset(EVP_CIPHER_CTX_new());
        if (!cipher_ || EVP_EncryptInit_ex(cipher_.get(), cipher, nullptr, derived.data(), nullptr) != 1) {
            throw StateError(QStringLiteral("Cannot start AES"));
        }
        EVP_CIPHER_CTX_set_padding(cipher_.get(), 0);
        mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (mac_) {
            macContext_.reset(EVP_MAC_CTX_new(mac_.get()));
        }
        // The parameter constructor takes a non-const pointer, hence the local array; the length 0
        // lets it measure the string.
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!macContext_ || EVP_MAC_init(macContext_.get(), derived.data() + keyLength,
                                         static_cast<size_t>(keyLength), params) != 1) {
            throw StateError(QStringLiteral("Cannot start HMAC-SHA1"));
        }
    }

    void decrypt(char* data, qsizetype size)
    {
        // The MAC covers the cipher text, so it must be updated before the loop overwrites the
        // data in place.
        EVP_MAC_update(macContext_.get(), reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(size));
        for (qsizetype i = 0; i < size; ++i) {
            // Unused key bytes stay in keyStream_ between calls, so chunks need not be multiples
            // of 16 bytes.
            if (used_ == 16) {
                nextKeyBlock();
            }
            data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ keyStream_[used_++]);
        }
    }

    // Call once, after the last decrypt, since it finalises the MAC. A wrong code is reported as a
    // password error, because a wrong key that passed the verifier cannot be told from damaged
    // data.
    void verify(const QByteArray& authCode)
    {
        std::array<unsigned char, 64> mac{};
        size_t length = 0;
        if (EVP_MAC_final(macContext_.get(), mac.data(), &length, mac.size()) != 1 || length < kAesAuthLength ||
            authCode.size() != kAesAuthLength || std::memcmp(mac.data(), authCode.constData(), kAesAuthLength) != 0) {
            throw ZipArchiveException::passwordError();
        }
    }

private:
    void nextKeyBlock()
    {
        // Incremented before use, so the first block encrypts 1. The value fills the low 8 bytes,
        // least significant first, and the upper 8 bytes stay zero: block 258 starts with 02 01.
        ++counter_;
        std::array<unsigned char, 16> block{};
        quint64 value = counter_;
        for (int i = 0; i < 8; ++i) {
            block[i] = static_cast<unsigned char>(value & 0xFFu);
            value >>= 8;
        }
        int length = 0;
        if (EVP_EncryptUpdate(cipher_.get(), keyStream_.data(), &length, block.data(), 16) != 1 || length != 16) {
            throw StateError(QStringLiteral("AES failed"));
        }
        used_ = 0;
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> cipher_;
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    // Declared after mac_, so it is destroyed before it.
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> macContext_;
    std::array<unsigned char, 16> keyStream_{};
    quint64 counter_ = 0;
    // Starts as used up, which makes the first decrypted byte generate a key block.
    int used_ = 16;
};

// The AES block as the decoder finds it: the first 0x9901 in the extra field, looked for
// two bytes at a time.
struct AesParameters {
    int strength = 0;
    int actualMethod = 0;
};

std::optional<AesParameters> findAesParameters(const QByteArray& extra)
{
    // The fields read from a block end at its byte 11: id, size, version and vendor take 2 bytes
    // each, then comes the strength at 8 and the method at 9 and 10.
    for (qsizetype pos = 0; pos + 11 <= extra.size(); pos += 2) {
        if (ZipBytes::u16(extra, pos) == 0x9901) {
            return AesParameters{static_cast<unsigned char>(extra[pos + 8]), ZipBytes::u16(extra, pos + 9)};
        }
    }
    return std::nullopt;
}

// A forward-only window on the entry's compressed bytes. A request past its end is cut to what is
// left, but a source that returns fewer bytes than asked for is an error.
class DataReader {
public:
    DataReader(std::function<QByteArray(qint64, qint64)> read, qint64 offset, qint64 length)
        : read_(std::move(read)), offset_(offset), remaining_(length) {}

    QByteArray take(qint64 count)
    {
        count = std::min(count, remaining_);
        QByteArray bytes = read_(offset_, count);
        if (bytes.size() != count) {
            throw FormatError(QStringLiteral("Truncated ZIP entry data"));
        }
        offset_ += count;
        remaining_ -= count;
        return bytes;
    }
    qint64 remaining() const { return remaining_; }

private:
    std::function<QByteArray(qint64, qint64)> read_;
    qint64 offset_;
    qint64 remaining_;
};

// Method 99 marks WinZip AES and counts as encrypted even if flag bit 0 is clear.
bool isEncrypted(const ZipEntryDecodeRequest& request)
{
    return (request.flags & 1u) != 0 || request.method == 99;
}

} // namespace

void ZipEntryDecoder::decode(const RandomAccessFile& file, const ZipEntryDecodeRequest& request, ZipEntrySink& sink)
{
    decodeFrom([&file](qint64 offset, qint64 count) { return file.read(offset, count); }, request, sink);
}

void ZipEntryDecoder::decode(const QByteArray& bytes, const ZipEntryDecodeRequest& request, ZipEntrySink& sink)
{
    decodeFrom(
        [&bytes](qint64 offset, qint64 count) {
            // An offset outside the array yields no bytes, and a range running past the end yields
            // a short block; DataReader::take turns either into a truncation error if it wanted
            // more.
            if (offset < 0 || offset > bytes.size()) {
                return QByteArray();
            }
            return bytes.mid(offset, std::min<qint64>(count, bytes.size() - offset));
        },
        request, sink);
}

void ZipEntryDecoder::decodeFrom(const std::function<QByteArray(qint64, qint64)>& read,
                                 const ZipEntryDecodeRequest& request, ZipEntrySink& sink)
{
    sink.reset();
    OutputStage out(sink, request.uncompressedSize);
    DataReader reader(read, request.dataOffset, request.compressedSize);
    const bool encrypted = isEncrypted(request);
    std::unique_ptr<WinZipAes> aes;
    std::optional<ZipCryptoKeys> zipCrypto;
    int method = request.method;
    // Cipher bytes still to be decoded; salt, verifier, authentication code and encryption header
    // are taken off below. It never exceeds what the reader has left.
    qint64 payload = request.compressedSize;

    if (encrypted) {
        // A missing password is tried as an empty one, so it normally ends in the same password
        // error as a wrong one.
        const QByteArray password = request.password.value_or(QByteArray());
        if (request.method == 99) {
            // The name length at offset 26 tells where the extra field begins. With a short header
            // it is 0 and the search covers the name bytes too.
            const quint16 nameLength = request.localHeader.size() >= 30 ? ZipBytes::u16(request.localHeader, 26) : 0;
            const auto parameters = findAesParameters(request.nameAndExtra.mid(nameLength));
            if (!parameters || parameters->strength < 1 || parameters->strength > 3) {
                throw FormatError(QStringLiteral("Missing WinZip AES parameters"));
            }
            const int saltLength = WinZipAes::saltLength(parameters->strength);
            // Keeps the payload from going negative. Strength 3 needs 16 + 2 + 10 = 28 bytes, so
            // an entry of 1000 bytes leaves 972 of cipher text.
            if (payload < saltLength + 2 + kAesAuthLength) {
                throw FormatError(QStringLiteral("Truncated AES-encrypted ZIP entry"));
            }
            const QByteArray salt = reader.take(saltLength);
            const QByteArray verifier = reader.take(2);
            aes = std::make_unique<WinZipAes>(parameters->strength, password, salt, verifier);
            payload -= saltLength + 2 + kAesAuthLength;
            method = parameters->actualMethod;
        } else {
            if (payload < 12) {
                throw FormatError(QStringLiteral("Truncated encrypted ZIP entry"));
            }
            zipCrypto.emplace(password);
            QByteArray header = reader.take(12);
            // Needed even apart from the check: it moves the keys to the state in which the
            // payload was encrypted.
            zipCrypto->decrypt(header.data(), header.size());
            // With a data descriptor the check byte is the high byte of the modification time.
            const quint8 expected = (request.flags & 8u) != 0 && request.localHeader.size() >= 30
                                        ? static_cast<quint8>(ZipBytes::u16(request.localHeader, 10) >> 8)
                                        : static_cast<quint8>(request.crc32 >> 24);
            // Only one byte is compared, so about one wrong password in 256 passes and has to be
            // caught by the size, stream or CRC checks.
            if (static_cast<quint8>(header[11]) != expected) {
                throw ZipArchiveException::passwordError();
            }
            payload -= 12;
        }
    }

    // XZ is accepted only inside an AES entry; a plain or ZipCrypto entry with this method is
    // refused.
    if (method == 95 && !aes) {
        throw UnsupportedError(QStringLiteral("Unsupported ZIP compression method 95"));
    }
    std::unique_ptr<Decompressor> decompressor = decompressorFor(method);
    // Only failures from here on are turned into password errors. Missing AES parameters or a too
    // short encrypted entry were reported above as format errors, as no password could change
    // them.
    try {
        while (payload > 0) {
            QByteArray chunk = reader.take(std::min(payload, kChunk));
            payload -= chunk.size();
            if (aes) {
                aes->decrypt(chunk.data(), chunk.size());
            } else if (zipCrypto) {
                zipCrypto->decrypt(chunk.data(), chunk.size());
            }
            decompressor->feed(chunk.constData(), chunk.size(), out);
        }
        if (aes) {
            // The reader now stands right behind the cipher text, at the authentication code. It
            // is checked before finish, once the MAC has seen every cipher byte.
            aes->verify(reader.take(kAesAuthLength));
        }
        decompressor->finish(out);
        if (out.remaining() != 0) {
            throw FormatError(QStringLiteral("ZIP entry is shorter than its declared size"));
        }
        // A recorded CRC of 0 skips the comparison. WinZip AES entries of the AE-2 kind store 0
        // and rely on the authentication code instead.
        if (request.crc32 != 0 && out.crc() != request.crc32) {
            throw FormatError(QStringLiteral("CRC-32 mismatch in ZIP entry"));
        }
    } catch (const FormatError&) {
        // Damaged-looking output of an encrypted entry usually means the wrong key.
        if (encrypted) {
            throw ZipArchiveException::passwordError();
        }
        throw;
    }
}
