/*
 * An update check response is validated strictly and turned into an AppUpdateInfo, which then
 * answers how urgent the update is and where to download it. From raw bytes, the body is parsed
 * first and then scanned a second time for numbers not written as integers; those paths go to
 * ResponseReader, which checks each member as it is read. The first missing or mistyped member
 * throws FormatError, so a half-filled object never reaches the caller.
 */
#include "app/service/app_update_info.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <vector>

namespace {

// Joins the keys of a path. With a dot instead, a single key "a.b" would look the same as "b"
// inside "a".
constexpr char16_t kPathSeparator = u'\x1f';

// Callers depend on this not returning: member() would otherwise go on to dereference the end
// iterator.
[[noreturn]] void invalid(const QString& key)
{
    throw FormatError(QStringLiteral("Invalid ") + key + QStringLiteral(" in update check response"));
}

// QJsonValue keeps numbers as doubles and forgets how they were written. This pass over
// an already valid document records the paths of numbers written with a fraction or an
// exponent, so "build_number": 100.0 or 1e2 is refused although it reads as 100.
QSet<QString> pathsOfNonIntegerNumbers(const QByteArray& body)
{
    // One open object or array. The key is that of the member being read and is overwritten at the
    // next colon, so while 100.0 is scanned in {"data":{"build_number":100.0}} the two frames hold
    // "data" and "build_number".
    struct Frame {
        bool isObject;
        QString key;
    };
    std::vector<Frame> stack;
    QSet<QString> paths;
    QByteArray lastString;
    const auto pathOf = [&stack]() {
        QStringList parts;
        for (const Frame& frame : stack) {
            parts.append(frame.isObject ? frame.key : QStringLiteral("[]"));
        }
        return parts.join(QChar(kPathSeparator));
    };
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        switch (c) {
        case '{':
        case '[':
            stack.push_back({c == '{', {}});
            break;
        case '}':
        case ']':
            if (!stack.empty()) {
                stack.pop_back();
            }
            break;
        case '"': {
            const qsizetype start = i;
            // Strings are skipped whole, so braces, colons or digits in the release notes are not
            // taken for structure. A backslash also skips the character after it, which keeps an
            // escaped quote from ending the string.
            for (++i; i < body.size() && body[i] != '"'; ++i) {
                if (body[i] == '\\') {
                    ++i;
                }
            }
            lastString = body.mid(start, i - start + 1);
            break;
        }
        case ':':
            if (!stack.empty()) {
                stack.back().key = QJsonDocument::fromJson("[" + lastString + "]").array().at(0).toString();
            }
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                bool integral = true;
                // Stops on the last character of the number, since the outer loop advances once
                // more. "100" stays integral, while the "e" in "1e2" clears the flag.
                while (i + 1 < body.size() && QByteArrayView("+-0123456789.eE").contains(body[i + 1])) {
                    ++i;
                    integral = integral && body[i] != '.' && body[i] != 'e' && body[i] != 'E';
                }
                if (!integral) {
                    paths.insert(pathOf());
                }
            }
            break;
        }
    }
    return paths;
}

class ResponseReader {
public:
    explicit ResponseReader(QSet<QString> nonIntegerPaths) : nonIntegerPaths_(std::move(nonIntegerPaths)) {}

    QJsonValue member(const QJsonObject& object, const QString& key) const
    {
        const auto it = object.constFind(key);
        if (it == object.constEnd()) {
            invalid(key);
        }
        return *it;
    }

    QString string(const QJsonObject& object, const QString& key) const
    {
        const QJsonValue value = member(object, key);
        if (!value.isString()) {
            invalid(key);
        }
        return value.toString();
    }

    QJsonObject object(const QJsonObject& parent, const QString& key) const
    {
        const QJsonValue value = member(parent, key);
        if (!value.isObject()) {
            invalid(key);
        }
        return value.toObject();
    }

    // `path` names the enclosing objects, outermost first.
    qint64 integer(const QJsonObject& object, const QStringList& path, const QString& key) const
    {
        const QJsonValue value = member(object, key);
        if (!value.isDouble()) {
            invalid(key);
        }
        QStringList full = path;
        full.append(key);
        const double number = value.toDouble();
        constexpr double kExact = 9007199254740992.0; // 2^53: beyond it a double skips integers
        // The floor test catches a fraction even when no paths were recorded, and the size limit
        // also keeps the conversion to qint64 within range.
        if (nonIntegerPaths_.contains(full.join(QChar(kPathSeparator))) || number != std::floor(number)
            || std::abs(number) > kExact) {
            invalid(key);
        }
        return qint64(number);
    }

private:
    QSet<QString> nonIntegerPaths_;
};

bool isHttpsAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

AppUpdateInfo AppUpdateInfo::fromResponseJson(const QJsonObject& json)
{
    // A parsed object no longer has its text, so no paths can be given: 100.0 passes as 100 here,
    // while 100.5 is still refused.
    return fromResponse(json, {});
}

AppUpdateInfo AppUpdateInfo::fromResponseBody(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw FormatError(QStringLiteral("Invalid update check response"));
    }
    return fromResponse(document.object(), pathsOfNonIntegerNumbers(body));
}

AppUpdateInfo AppUpdateInfo::fromResponse(const QJsonObject& json, QSet<QString> nonIntegerPaths)
{
    const ResponseReader read(std::move(nonIntegerPaths));
    const QString data = QStringLiteral("data");
    // Checked before "data" is touched, so an error answer without data is reported by its code
    // and not as a missing member.
    if (read.integer(json, {}, QStringLiteral("code")) != 0) {
        throw FormatError(QStringLiteral("Update check response code is not zero"));
    }
    const QJsonObject body = read.object(json, data);
    const QJsonObject downloads = read.object(body, QStringLiteral("downloads"));
    AppUpdateInfo info;
    // Both entries must be present as texts; whether an address is https is not examined until
    // downloadUrlFor().
    for (const QString& platform : {QStringLiteral("macos"), QStringLiteral("windows")}) {
        info.downloadUrls_.insert(platform, read.string(downloads, platform));
    }
    // A "linux" entry is optional, but when present it must be a text like the others.
    if (downloads.contains(QStringLiteral("linux"))) {
        info.downloadUrls_.insert(QStringLiteral("linux"), read.string(downloads, QStringLiteral("linux")));
    }
    const QJsonValue force = body.value(QStringLiteral("latest_force_update"));
    // Absent and null both mean that no build is forced; any other value that is not an object is
    // refused.
    if (!force.isUndefined() && !force.isNull()) {
        if (!force.isObject()) {
            invalid(QStringLiteral("latest_force_update"));
        }
        info.forceUpdateBuildNumber_ =
            read.integer(force.toObject(), {data, QStringLiteral("latest_force_update")}, QStringLiteral("build_number"));
    }
    info.latestVersion_ = read.string(body, QStringLiteral("latest_version"));
    // Called for its check alone: a missing or non-integer version_code rejects the whole
    // response, and "release_channel" below is treated the same way.
    read.integer(body, {data}, QStringLiteral("version_code"));
    info.buildNumber_ = read.integer(body, {data}, QStringLiteral("build_number"));
    info.releaseNotes_ = read.string(body, QStringLiteral("release_notes"));
    const QJsonValue forceUpdate = read.member(body, QStringLiteral("force_update"));
    if (!forceUpdate.isBool()) {
        invalid(QStringLiteral("force_update"));
    }
    info.forceUpdate_ = forceUpdate.toBool();
    read.string(body, QStringLiteral("release_channel"));
    return info;
}

QString AppUpdateInfo::downloadUrlFor(const QString& fallback) const
{
    // The fallback serves only when there is no "linux" entry. An entry that is present but not
    // https throws instead of giving way to it.
    const QString address = downloadUrls_.value(QStringLiteral("linux"), fallback);
    if (!isHttpsAddress(address)) {
        invalid(downloadUrls_.contains(QStringLiteral("linux")) ? QStringLiteral("linux") : QStringLiteral("download address"));
    }
    return address;
}

AppUpdateAvailability AppUpdateInfo::availabilityFor(qint64 installedBuild) const
{
    // This comes first, so an up-to-date installation is never forced. With build 120, forced
    // build 110 and the general flag off, 120 gives none, 110 gives optional and 109 gives
    // required; with the flag on, everything below 120 is required.
    if (installedBuild >= buildNumber_) {
        return AppUpdateAvailability::none;
    }
    const bool belowForced = forceUpdateBuildNumber_ && installedBuild < *forceUpdateBuildNumber_;
    return forceUpdate_ || belowForced ? AppUpdateAvailability::required : AppUpdateAvailability::optional;
}
