#include "platform/secret_redaction.h"

#include <QRegularExpression>

QString redactSecrets(const QString& text)
{
    // A header's whole value goes, scheme included ("Bearer ...", "Basic ...").
    static const QRegularExpression header(QStringLiteral(R"((authorization["']?\s*[:=]\s*)[^\r\n]*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Names ending in token, key or sign(ature): access_token, refresh_token, appKey, sign.
    static const QRegularExpression pair(
        QStringLiteral(R"(([A-Za-z0-9_\-]*(?:token|key|sign|signature)["']?\s*[=:]\s*["']?)([^"'&\s,;}\]]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString redacted = text;
    redacted.replace(header, QStringLiteral("\\1<redacted>"));
    redacted.replace(pair, QStringLiteral("\\1<redacted>"));
    return redacted;
}
