/*
 * Speaks text and lists voices through Azure's HTTP interface. Both synthesize() and getVoices()
 * read key and region with loadConfig(), let addressFor() turn the region into a checked address,
 * and send the request under requestPolicy(). Book text passes through azureEscape() on its way
 * into the SSML, so markup characters in it stay plain text. Missing settings make synthesize()
 * throw, while getVoices() answers with an empty list. Refused requests end as a SpeechError
 * carrying whatever text azureErrorText() can draw from the reply.
 */
#include "app/service/azure_reader_tts_engine.h"

#include "app/errors/speech_error.h"
#include "app/generated/l10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

const QString ssmlNamespace = QStringLiteral("http://www.w3.org/2001/10/synthesis");

// Characters XML 1.0 does not allow at all, not even as references: most controls, lone
// surrogates, U+FFFE and U+FFFF. A form feed in a book must not end its reading.
bool azureXmlAllowed(char32_t code)
{
    if (code == 0x9 || code == 0xA || code == 0xD) {
        return true;
    }
    if (code < 0x20) {
        return false;
    }
    // azureEscape() takes valid surrogate pairs out beforehand, so what arrives here in this range
    // is a lone half.
    if (code >= 0xD800 && code <= 0xDFFF) {
        return false;
    }
    return code != 0xFFFE && code != 0xFFFF;
}

// Allowed but discouraged controls, written as references.
bool azureXmlReferenced(char32_t code)
{
    // U+0085, the next-line control, falls between the two ranges and is written as it is.
    return (code >= 0x7F && code <= 0x84) || (code >= 0x86 && code <= 0x9F);
}

QString azureHex(char32_t code)
{
    // Only the digits are upper-cased; XML requires the x before them to stay lower case. A line
    // feed becomes the reference with the digit A.
    return QStringLiteral("&#x") + QString::number(static_cast<uint>(code), 16).toUpper() + QLatin1Char(';');
}

// Makes text fit for element content or, with `attribute` set, for a value in double quotes.
// Characters XML forbids are dropped silently, so the output can be shorter than the input.
QString azureEscape(const QString& text, bool attribute)
{
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        // A complete pair is copied whole here, because the check below looks at single code units
        // and would drop both halves as lone surrogates.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
            continue;
        }
        if (!azureXmlAllowed(code)) {
            continue;
        }
        if (code == '&') {
            out.append(QStringLiteral("&amp;"));
        } else if (code == '<') {
            out.append(QStringLiteral("&lt;"));
        } else if (attribute && code == '"') {
            out.append(QStringLiteral("&quot;"));
        } else if (attribute && (code == '\n' || code == '\r' || code == '\t')) {
            // An XML parser turns literal line breaks and tabs in an attribute value into spaces;
            // references survive that normalisation.
            out.append(azureHex(code));
        } else if (!attribute && code == '>' && out.endsWith(QStringLiteral("]]"))) {
            // The sequence ]]> may not stand in character data. Looking at the end of `out` rather
            // than of the input is enough, since ] is always copied unchanged.
            out.append(QStringLiteral("&gt;"));
        } else if (azureXmlReferenced(code)) {
            out.append(azureHex(code));
        } else {
            out.append(c);
        }
    }
    return out;
}

QString azureAttribute(const QString& name, const QString& value)
{
    return QLatin1Char(' ') + name + QStringLiteral("=\"") + azureEscape(value, true) + QLatin1Char('"');
}

// Looks for the most readable message in a failed reply. A body that is not a JSON object is left
// to onlineTtsErrorText() along with the status code. Otherwise the search runs inside a nested
// "error" object if there is one, else at the top level, where "error" may itself be a plain
// value.
QString azureErrorText(const HttpResponse& response)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return onlineTtsErrorText(response.statusCode, response.body, {});
    }
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    const bool nested = error.isObject();
    const QJsonObject source = nested ? error.toObject() : object;
    const QStringList keys = nested ? QStringList{QStringLiteral("message"), QStringLiteral("code")}
                                    : QStringList{QStringLiteral("message"), QStringLiteral("Message"), QStringLiteral("error")};
    // The order of the keys is their priority: the first one present wins, whatever its value, so
    // a nested "code" is used only where "message" is absent.
    for (const QString& key : keys) {
        if (source.contains(key)) {
            return onlineTtsJsonText(source.value(key));
        }
    }
    return QString::fromUtf8(response.body);
}

} // namespace

AzureReaderTtsEngine::AzureReaderTtsEngine(Options options, Endpoints endpoints)
    : OnlineReaderTtsEngine(std::move(options), QStringLiteral("azure_tts_"), chunkLimit), endpoints_(std::move(endpoints))
{
}

QCoro::Task<QList<ReaderTtsEngineOption>> AzureReaderTtsEngine::getEngines()
{
    const QList<ReaderTtsEngineOption> options{ReaderTtsEngineOption{ReaderTtsEngineIds::azure(), S::texts().ttsAzureEngine(), false}};
    co_return options;
}

std::optional<QString> AzureReaderTtsEngine::regionHost(const QString& region, const QString& suffix)
{
    // The leading dot keeps the region a label of its own; without it, the region would merge with
    // the first label of the suffix.
    if (region.isEmpty() || !suffix.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    for (const QChar c : region) {
        // isLetterOrNumber() alone also accepts letters beyond ASCII, which a URL parser would
        // rewrite into a different host name.
        if (!(c.unicode() < 128 && c.isLetterOrNumber())) {
            return std::nullopt;
        }
    }
    const QString host = region + suffix;
    // What the URL parser makes of it must still be this host under the suffix.
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/"));
    if (!url.isValid() || url.host() != host || !url.host().endsWith(suffix)) {
        return std::nullopt;
    }
    return host;
}

QString AzureReaderTtsEngine::prosodyRate(double rate)
{
    double value = 0;
    if (rate <= 0.5) {
        value = 0.5 + 0.5 * std::clamp((rate - 0.1) / 0.4, 0.0, 1.0);
    } else {
        value = 1.0 + std::clamp((rate - 0.5) / 0.5, 0.0, 1.0);
    }
    return QString::number(value, 'f', 2);
}

QString AzureReaderTtsEngine::buildSsml(const QString& text, const QString& voiceName, const QString& locale,
                                        const QString& rate)
{
    // SSML requires a language on the root element, so an empty locale is replaced instead of
    // being left out.
    const QString lang = locale.isEmpty() ? QStringLiteral("zh-CN") : locale;
    return QStringLiteral("<speak") + azureAttribute(QStringLiteral("version"), QStringLiteral("1.0")) +
           azureAttribute(QStringLiteral("xmlns"), ssmlNamespace) + azureAttribute(QStringLiteral("xml:lang"), lang) +
           QStringLiteral("><voice") + azureAttribute(QStringLiteral("name"), voiceName) +
           azureAttribute(QStringLiteral("xml:lang"), lang) + QStringLiteral("><prosody") +
           azureAttribute(QStringLiteral("rate"), rate) + QLatin1Char('>') + azureEscape(text, false) +
           QStringLiteral("</prosody></voice></speak>");
}

// The display name prefers LocalName, then DisplayName, then the short name itself, always with
// the short name in brackets: "Katja" with "de-DE-KatjaNeural" becomes "Katja
// (de-DE-KatjaNeural)". Blank names count as absent because they are trimmed first.
std::optional<ReaderTtsVoice> AzureReaderTtsEngine::voiceFromData(const QJsonObject& entry)
{
    const QString shortName = entry.contains(QStringLiteral("ShortName")) ? onlineTtsJsonText(entry.value(QStringLiteral("ShortName"))) : QString();
    const QString locale = entry.contains(QStringLiteral("Locale")) ? onlineTtsJsonText(entry.value(QStringLiteral("Locale"))) : QString();
    if (shortName.isEmpty() || locale.isEmpty()) {
        return std::nullopt;
    }
    const QString localName = onlineTtsJsonText(entry.value(QStringLiteral("LocalName"))).trimmed();
    const QString displayName = onlineTtsJsonText(entry.value(QStringLiteral("DisplayName"))).trimmed();
    const QString label = !localName.isEmpty() ? localName : !displayName.isEmpty() ? displayName : shortName;
    return ReaderTtsVoice{shortName, label + QStringLiteral(" (") + shortName + QLatin1Char(')'), locale,
                          {{QStringLiteral("voice"), shortName}, {QStringLiteral("locale"), locale}}};
}

QCoro::Task<AzureReaderTtsEngine::Config> AzureReaderTtsEngine::loadConfig()
{
    Config config;
    // Trimming makes a value of nothing but spaces count as unset in configured() and in the
    // checks of synthesize().
    config.key = (co_await store().getSecureData(QStringLiteral("azureTtsApiKey"), QString())).trimmed();
    // regionHost() compares with the host as QUrl returns it, in lower case, so a region with
    // capitals would be refused there.
    config.region = (co_await store().getSecureData(QStringLiteral("azureTtsRegion"), QString())).trimmed().toLower();
    co_return config;
}

// Throws when regionHost() refuses the region, which stops both callers before a request with the
// key is sent. A configured route supplies scheme and host together; the path is appended in
// either case.
QString AzureReaderTtsEngine::addressFor(const QString& region, const QString& path) const
{
    const std::optional<QString> host = regionHost(region, endpoints_.hostSuffix);
    if (!host) {
        throw SpeechError(S::texts().ttsAzureRegionRequired());
    }
    const QString base = endpoints_.route ? endpoints_.route(*host) : QStringLiteral("https://") + *host;
    return base + path;
}

// Shared by both requests, which differ only in the cap on the reply: 32 MiB for the audio of one
// chunk, 16 MiB for the voice list.
HttpRequestPolicy AzureReaderTtsEngine::requestPolicy(qint64 maxBytes) const
{
    HttpRequestPolicy policy;
    policy.httpsOnly = true;
    policy.timeout = std::chrono::seconds(60);
    policy.maxBodyBytes = maxBytes;
    policy.tlsConfiguration = tlsConfiguration();
    return policy;
}

QCoro::Task<QByteArray> AzureReaderTtsEngine::synthesize(QString chunk)
{
    const Config config = co_await loadConfig();
    // The checks run in the order key, region, voice, so the user is told about the first thing
    // missing, and nothing is sent until all three are there.
    if (config.key.isEmpty()) {
        throw SpeechError(S::texts().ttsAzureApiKeyRequired());
    }
    if (config.region.isEmpty()) {
        throw SpeechError(S::texts().ttsAzureRegionRequired());
    }
    // Fetched after the await above and last used before the next one, so a voice changed during a
    // suspension cannot mix one voice's id with another's locale.
    const std::optional<ReaderTtsVoice>& chosen = voice();
    if (!chosen || chosen->id.isEmpty()) {
        throw SpeechError(S::texts().ttsSelectVoiceFirst());
    }
    const QString address = addressFor(config.region, QStringLiteral("/cognitiveservices/v1"));
    const QByteArray body = buildSsml(chunk, chosen->id, chosen->locale, prosodyRate(speechRate())).toUtf8();
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append(std::pair<QByteArray, QByteArray>("Ocp-Apim-Subscription-Key", config.key.toUtf8()));
    headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/ssml+xml; charset=utf-8"));
    headers.append(std::pair<QByteArray, QByteArray>("X-Microsoft-OutputFormat", "audio-24khz-48kbitrate-mono-mp3"));
    headers.append(std::pair<QByteArray, QByteArray>("User-Agent", "tarvo_bookreader"));
    // Everything named first: g++ 12 destroys temporaries of a co_await expression twice.
    const QByteArray verb("POST");
    const HttpRequestPolicy policy = requestPolicy(32 * 1024 * 1024);
    const HttpResponse response = co_await NetworkTools::sendRequest(verb, address, body, headers, policy);
    // An empty body counts as a failure even with status 200, since there would be no audio to
    // play.
    if (response.statusCode == 200 && !response.body.isEmpty()) {
        const QByteArray audio = response.body;
        co_return audio;
    }
    throw SpeechError(S::texts().ttsAzureSynthesisFailed() + QStringLiteral(": ") + azureErrorText(response));
}

QCoro::Task<QList<ReaderTtsVoice>> AzureReaderTtsEngine::getVoices()
{
    QList<ReaderTtsVoice> voices;
    const Config config = co_await loadConfig();
    if (!config.configured()) {
        co_return voices;
    }
    const QString address = addressFor(config.region, QStringLiteral("/cognitiveservices/voices/list"));
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append(std::pair<QByteArray, QByteArray>("Ocp-Apim-Subscription-Key", config.key.toUtf8()));
    headers.append(std::pair<QByteArray, QByteArray>("User-Agent", "tarvo_bookreader"));
    const QByteArray verb("GET");
    const QByteArray none;
    const HttpRequestPolicy policy = requestPolicy(16 * 1024 * 1024);
    const HttpResponse response = co_await NetworkTools::sendRequest(verb, address, none, headers, policy);
    if (response.statusCode != 200) {
        throw SpeechError(S::texts().ttsAzureVoicesFailed() + QStringLiteral(": ") + azureErrorText(response));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    // The list is expected as a bare array, so an object is rejected even when it is valid JSON.
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        throw SpeechError(S::texts().ttsAzureVoicesFailed());
    }
    for (const QJsonValue& entry : document.array()) {
        // Unusable entries are skipped one by one, so a single odd entry does not cost the user
        // the whole list.
        if (!entry.isObject()) {
            continue;
        }
        if (std::optional<ReaderTtsVoice> voice = voiceFromData(entry.toObject())) {
            voices.append(std::move(*voice));
        }
    }
    std::sort(voices.begin(), voices.end(), [](const ReaderTtsVoice& a, const ReaderTtsVoice& b) {
        // QString's < compares code units, not by the rules of the user's language, so the order
        // is the same on every system.
        return a.locale != b.locale ? a.locale < b.locale : a.name < b.name;
    });
    co_return voices;
}
