/*
 * Collects the distinct password texts to try on an entry, in order, and turns a chosen one into
 * key bytes.
 */
#include "app/service/archive/zip_password_candidates.h"

#include "app/service/archive/gbk_codec.h"

namespace {

QString bytesAsText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        text.append(QChar(static_cast<unsigned char>(byte)));
    }
    return text;
}

void addCandidate(QStringList& list, const std::optional<QString>& candidate)
{
    // Skips duplicates, so a password of ASCII letters is not tried again in its UTF-8 form.
    if (candidate && !list.contains(*candidate)) {
        list.append(*candidate);
    }
}

} // namespace

QStringList buildZipPasswordCandidates(const std::optional<QString>& password,
                                       const std::optional<QString>& preferredPassword)
{
    QStringList candidates;
    addCandidate(candidates, preferredPassword);
    // A missing password becomes the empty text, which keeps the list from being empty.
    addCandidate(candidates, password.value_or(QString()));
    if (!password || password->isEmpty()) {
        return candidates;
    }
    // Each byte becomes one character: "é" (U+00E9) is tried as byte E9 and here as C3 A9.
    addCandidate(candidates, bytesAsText(password->toUtf8()));
    if (const auto gbk = GbkCodec::encode(*password)) {
        addCandidate(candidates, bytesAsText(*gbk));
    }
    return candidates;
}

QByteArray zipPasswordKeyBytes(const QString& candidate)
{
    QByteArray bytes;
    bytes.reserve(candidate.size());
    for (QChar c : candidate) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return bytes;
}
