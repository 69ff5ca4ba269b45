#pragma once

#include <QByteArray>
#include <QString>

// Key derivations and ciphers of encrypted RAR archives.
namespace RarCrypto {

// RAR 2.9 to 4: SHA-1 over the UTF-16 password and the 8-byte salt, 2^18 rounds.
struct Rar4Key {
    QByteArray key; // 16 bytes, AES-128
    QByteArray iv;  // 16 bytes
};
Rar4Key deriveRar4Key(const QString& password, const QByteArray& salt);

// RAR 5: PBKDF2-HMAC-SHA256 with 2^log2Count rounds, continued 16 and 32 rounds for the
// checksum key and the password check value.
struct Rar5Key {
    QByteArray key;        // 32 bytes, AES-256
    QByteArray hashKey;    // 32 bytes, HMAC key of tweaked checksums
    QByteArray checkValue; // 8 bytes
};
// log2Count above 24 is refused by the caller; this only computes.
Rar5Key deriveRar5Key(const QString& password, const QByteArray& salt, int log2Count);

// A stored check value is 8 bytes and 4 bytes of SHA-256 over them; false when they disagree.
bool checkValueIntact(const QByteArray& stored12);

// CBC decryption without padding; data size must be a multiple of 16.
QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data);

// The CRC-32 an archive with tweaked checksums stores for a plain CRC-32.
quint32 tweakCrc32(const QByteArray& hashKey, quint32 crc);
// The BLAKE2sp digest such an archive stores: HMAC-SHA256 of the plain digest.
QByteArray tweakBlake2(const QByteArray& hashKey, const QByteArray& digest);

} // namespace RarCrypto
