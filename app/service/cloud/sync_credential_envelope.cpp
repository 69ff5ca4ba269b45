/*
 * Turns the JSON text of a sync-key envelope into its binary parts, or into nothing when a check
 * fails. parse bounds the text, reads it as a JSON object, checks the iteration count and then
 * decodes the four base64 members through envelopeBase64. The fields reach the caller together,
 * after the last check, so a half-filled envelope is never returned.
 */
#include "app/service/cloud/sync_credential_envelope.h"

#include "app/service/cloud/cloud_json.h"

#include <QJsonObject>

namespace {

// A missing member, a value that is not a string and bad base64 all give none; an empty string
// gives empty bytes, so the caller judges lengths.
std::optional<QByteArray> envelopeBase64(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) {
        return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

} // namespace

std::optional<SyncCredentialEnvelope> SyncCredentialEnvelope::parse(const QString& text)
{
    if (text.isEmpty() || text.size() > maxBytes) {
        return std::nullopt;
    }
    const std::optional<QJsonValue> parsed = cloud_json::parse(text.toUtf8(), maxBytes);
    if (!parsed || !parsed->isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = parsed->toObject();
    SyncCredentialEnvelope envelope;
    // A text without the member keeps defaultIterations; one that has it must hold a whole number,
    // so 10000.5 is refused.
    if (object.contains(QLatin1String("iterations"))) {
        const QJsonValue value = object.value(QLatin1String("iterations"));
        const double number = value.toDouble(-1);
        // The count is the writer's: bounded, so a hostile row cannot hold the app for hours.
        if (!value.isDouble() || number < minIterations || number > maxIterations ||
            number != static_cast<double>(static_cast<qint64>(number))) {
            return std::nullopt;
        }
        envelope.iterations = static_cast<int>(number);
    }
    const std::optional<QByteArray> salt = envelopeBase64(object, "salt");
    const std::optional<QByteArray> nonce = envelopeBase64(object, "nonce");
    const std::optional<QByteArray> ciphertext = envelopeBase64(object, "ciphertext");
    const std::optional<QByteArray> tag = envelopeBase64(object, "mac");
    // An empty ciphertext passes, while the salt needs 1 to 1024 bytes.
    if (!salt || !nonce || !ciphertext || !tag || salt->isEmpty() || salt->size() > 1024 || nonce->size() != nonceBytes ||
        tag->size() != tagBytes) {
        return std::nullopt;
    }
    envelope.salt = *salt;
    envelope.nonce = *nonce;
    envelope.ciphertext = *ciphertext;
    envelope.tag = *tag;
    return envelope;
}
