/*
 * Turns text into a reversible Base64 form and back, and hashes joined parts into ids. Both
 * directions share one XOR helper that undoes itself when applied twice, so decoding runs the
 * encoding steps backwards.
 */
#include "app/service/mount_credential_crypto.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace {

// Every stored copy depends on this label: it never changes.
const QByteArray scrambleLabel = QByteArrayLiteral("tarvo-reader-mount-scramble-v1.0");
static_assert(sizeof("tarvo-reader-mount-scramble-v1.0") == 33, "the label is 32 ASCII characters");

QByteArray scrambled(QByteArray bytes)
{
    // Hashed on the first call only; the digest has 32 bytes, so byte 32 of a longer text meets
    // stream[0] again.
    static const QByteArray stream = QCryptographicHash::hash(scrambleLabel, QCryptographicHash::Sha256);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ stream[i % stream.size()]);
    }
    return bytes;
}

} // namespace

QString MountCredentialCrypto::encrypt(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    return QString::fromLatin1(scrambled(text.toUtf8()).toBase64());
}

QString MountCredentialCrypto::decrypt(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    // Strict decoding: by default Qt skips characters outside the alphabet, and damaged text would
    // then yield shifted bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    const QByteArray plain = scrambled(decoded.decoded);
    QString out = QString::fromUtf8(plain);
    // fromUtf8 replaces malformed bytes instead of failing: a lone 0xFF becomes U+FFFD, which
    // encodes back as EF BF BD and so differs.
    if (out.toUtf8() != plain) {
        return {}; // not UTF-8: not one of ours
    }
    return out;
}

QString MountCredentialCrypto::generateStableId(const QString& type, const QString& a, const QString& b)
{
    // The order of the parts counts: swapping two different values gives another id.
    const QByteArray joined = (type + QLatin1Char(':') + a + QLatin1Char(':') + b).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
}
