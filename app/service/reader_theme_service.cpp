/*
 * Turns a stored theme choice into what a reader draws: a compact theme parameter, then its
 * colours, opacity, page texture and background image. Resolution reads the style keys, looks up
 * theme rows and writes repaired choices back. The colour methods work on the parameter string
 * alone, without the database. The texture and image methods return to the row by its unique id,
 * and the background scheme decides whether a global setting or that row supplies the image and
 * its transparency.
 */
#include "app/service/reader_theme_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "app/service/reader_background_image_service.h"
#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

const QString separator = QStringLiteral("||");
constexpr QRgb lightText = 0xFF222222;
constexpr QRgb darkText = 0xFFCCCCCC;
constexpr QRgb greyBar = 0xFF9E9E9E;
// These constants are ARGB, and QColor::fromRgba keeps the alpha: 0x8A of 0xFF makes this black
// about 54 percent opaque.
constexpr QRgb blackBar = 0x8A000000;

// Only the separator decides, so a plain id counts as built in even when backgroundColor has no
// colour for it and ends in a FormatError.
bool isBuiltIn(const QString& themeParam)
{
    return !themeParam.contains(separator);
}

QCoro::Task<std::optional<SqlRow>> themeRow(QString uniqueId)
{
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryTheme(uniqueId);
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    SqlRow row = rows.first();
    co_return row;
}

// The marker of the text colour: "light", "dark" or RRGGBB.
QString fontMarker(const QString& themeParam)
{
    if (isBuiltIn(themeParam)) {
        // The marker describes the theme, not the text: "dark" leads to the pale CCCCCC text and
        // "light" to the deep 222222 text.
        return themeParam == QLatin1String("grey") ? lit("dark") : lit("light");
    }
    return ReaderThemeService::splitCustomTheme(themeParam).at(0);
}

// Undoes the sRGB gamma of one channel in 0..1, with a straight line near black and a power curve
// above it; luminance weights may only be applied to the result.
double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QCoro::Task<QString> writeThemeImage(QString base64)
{
    // The name depends on the image text alone, so themes with the same image share one file, and
    // a changed image gets a new path instead of the old file.
    const QByteArray digest = QCryptographicHash::hash(base64.toUtf8(), QCryptographicHash::Md5).toHex();
    const QString dir = QDir(AppPaths::documentsDir()).filePath(ReaderBackgroundImageService::folderName);
    QString path = dir + lit("/theme_") + QString::fromLatin1(digest);
    if (QFileInfo::exists(path)) {
        co_return path;
    }
    if (!QDir().mkpath(dir)) {
        throw FileSystemError(lit("Cannot create folder"), dir);
    }
    // Written whole or not at all: a torn file would be taken for the image from then on.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileSystemError(lit("Cannot write file"), path);
    }
    // QSaveFile remembers a failed write and makes commit return false, so the check below covers
    // this call too.
    file.write(QByteArray::fromBase64(base64.toLatin1()));
    if (!file.commit()) {
        throw FileSystemError(lit("Cannot write file"), path);
    }
    co_return path;
}

} // namespace

ReaderThemeKeys ReaderThemeKeys::text()
{
    return {lit("readTheme"), lit("readThemeAutoSwitch"), lit("readThemeDay"), lit("readThemeNight")};
}

ReaderThemeKeys ReaderThemeKeys::comic()
{
    return {lit("comicReadTheme"), lit("comicReadThemeAutoSwitch"), lit("comicReadThemeDay"), lit("comicReadThemeNight")};
}

ReaderThemeKeys ReaderThemeKeys::pdf()
{
    return {lit("pdfReadTheme"), lit("pdfReadThemeAutoSwitch"), lit("pdfReadThemeDay"), lit("pdfReadThemeNight")};
}

QCoro::Task<ReaderThemeResolution> ReaderThemeService::resolveCurrentTheme(MainController& main, Brightness brightness)
{
    // The callee takes the keys by reference, so they must stay in this frame until the await
    // below ends; returning the inner task directly would leave it with a dangling reference.
    const ReaderThemeKeys keys = ReaderThemeKeys::text();
    ReaderThemeResolution resolved = co_await resolveCurrentTheme(main, brightness, keys);
    co_return resolved;
}

QCoro::Task<ReaderThemeResolution> ReaderThemeService::resolveCurrentTheme(MainController& main, Brightness brightness,
                                                                           const ReaderThemeKeys& keys)
{
    MainController* controller = &main;
    // Both callbacks are named locals because resolveTheme holds them by reference across its
    // waits.
    const ReadValue read = [controller](const QString& key, const QString& defaultValue) {
        return controller->getData(key, defaultValue);
    };
    const WriteValue write = [controller](const QString& key, const QString& value) { return controller->putData(key, value); };
    ReaderThemeResolution resolved = co_await resolveTheme(keys, brightness, read, write);
    co_return resolved;
}

QCoro::Task<ReaderThemeResolution> ReaderThemeService::resolveTheme(const ReaderThemeKeys& keys, Brightness brightness,
                                                                    const ReadValue& readValue, const WriteValue& writeValue)
{
    const QString orange = lit("orange");
    const QString off = lit("false");
    const QString none;
    const QString current = co_await readValue(keys.theme, orange);
    const bool switchOn = co_await readValue(keys.autoSwitch, off) == QLatin1String("true");
    const QString day = co_await readValue(keys.day, none);
    const QString night = co_await readValue(keys.night, none);

    // The switch works only with both themes chosen; with one missing, the current theme is used
    // as if it were off.
    if (switchOn && !day.isEmpty() && !night.isEmpty()) {
        const std::optional<QString> dayParam = co_await resolveThemeParam(day);
        const std::optional<QString> nightParam = co_await resolveThemeParam(night);
        if (dayParam && nightParam) {
            const bool dark = brightness == Brightness::dark;
            ReaderThemeResolution chosen{dark ? night : day, dark ? *nightParam : *dayParam};
            // Writing only on a change keeps repeated resolutions from touching the store. With
            // day "orange", night "grey" and a dark brightness, a current "orange" is replaced by
            // "grey" once, and the next call writes nothing.
            if (current != chosen.uniqueId) {
                co_await writeValue(keys.theme, chosen.uniqueId);
            }
            co_return chosen;
        }
        // One lost row is enough to give up the pair. The fallback is fetched before either write,
        // so an empty library throws with the stored choice unchanged; the day and night keys
        // themselves are kept.
        ReaderThemeResolution fallback = co_await fallbackTheme();
        co_await writeValue(keys.autoSwitch, off);
        co_await writeValue(keys.theme, fallback.uniqueId);
        co_return fallback;
    }

    if (const std::optional<QString> param = co_await resolveThemeParam(current)) {
        ReaderThemeResolution stored{current, *param};
        co_return stored;
    }
    ReaderThemeResolution fallback = co_await fallbackTheme();
    // The lost theme was also half of the day and night pair, so the switch goes off with it;
    // otherwise only the current theme is repaired.
    if (current == day || current == night) {
        co_await writeValue(keys.autoSwitch, off);
    }
    co_await writeValue(keys.theme, fallback.uniqueId);
    co_return fallback;
}

// The first row in query order stands in for a lost choice; its id and parameter come from the
// same row, so they agree.
QCoro::Task<ReaderThemeResolution> ReaderThemeService::fallbackTheme()
{
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllThemes();
    if (rows.isEmpty()) {
        throw StateError(lit("Reader theme library is empty"));
    }
    ReaderThemeResolution first{rows.first().value(lit("uniqueId")).toString(), themeParamForData(rows.first())};
    co_return first;
}

QCoro::Task<std::optional<QString>> ReaderThemeService::resolveThemeParam(QString uniqueId)
{
    if (uniqueId.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<SqlRow> row = co_await themeRow(uniqueId);
    if (!row) {
        co_return std::nullopt;
    }
    std::optional<QString> param = themeParamForData(*row);
    co_return param;
}

QString ReaderThemeService::themeParamForData(const QVariantMap& row)
{
    if (row.value(lit("isDefault")).toInt() == 1) {
        return row.value(lit("uniqueId")).toString();
    }
    // A row with fontColor "light", bgColor "FFEEDD" and a null opacity becomes
    // "light||FFEEDD||100", whereas a default row above is represented by its id alone.
    const QVariant opacity = row.value(lit("fontOpacity"));
    return row.value(lit("fontColor")).toString() + separator + row.value(lit("bgColor")).toString() + separator
           + (opacity.isNull() ? lit("100") : opacity.toString());
}

QStringList ReaderThemeService::splitCustomTheme(const QString& themeParam)
{
    const QStringList parts = themeParam.split(separator);
    // Two parts are accepted because the opacity is optional; textOpacityValue then supplies 100.
    // Callers can therefore read parts 0 and 1 unchecked, but not part 2.
    if (parts.size() != 2 && parts.size() != 3) {
        throw FormatError(lit("Invalid custom read theme: ") + themeParam);
    }
    return parts;
}

QColor ReaderThemeService::backgroundColor(const QString& themeParam)
{
    if (themeParam == QLatin1String("white")) {
        return QColor::fromRgba(0xFFFFFFFF);
    }
    if (themeParam == QLatin1String("orange")) {
        return QColor::fromRgba(0xFFDFC4A1);
    }
    if (themeParam == QLatin1String("grey")) {
        return QColor::fromRgba(0xFF444448);
    }
    const QString digits = splitCustomTheme(themeParam).at(1);
    bool ok = false;
    // The "ff" in front supplies full alpha for six digits: "102030" gives FF102030. With eight
    // digits the mask below drops that prefix, so "80102030" keeps its own alpha of 80.
    const qulonglong value = (lit("ff") + digits).toULongLong(&ok, 16);
    if (!ok || digits.startsWith(u'-') || digits.startsWith(u'+')) {
        throw FormatError(lit("Invalid reader background color: ") + digits);
    }
    return QColor::fromRgba(static_cast<QRgb>(value & 0xFFFFFFFFu));
}

QColor ReaderThemeService::textColor(const QString& themeParam)
{
    QColor color = parseTextColor(fontMarker(themeParam));
    // The parsed colour is opaque, so the theme's opacity alone sets the alpha; at the lowest
    // value, 20, it is 0.2.
    color.setAlphaF(textOpacity(themeParam) / 100.0);
    return color;
}

int ReaderThemeService::textOpacity(const QString& themeParam)
{
    bool ok = false;
    const double value = textOpacityValue(themeParam).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return 100;
    }
    // Truncated first, then clamped: "55.9" gives 55 and "5" gives 20, while text that is no
    // finite number has already become 100.
    return std::clamp(static_cast<int>(value), 20, 100);
}

QString ReaderThemeService::textOpacityValue(const QString& themeParam)
{
    if (isBuiltIn(themeParam)) {
        return lit("100");
    }
    const QStringList parts = splitCustomTheme(themeParam);
    return parts.size() == 3 ? parts.at(2) : lit("100");
}

QColor ReaderThemeService::parseTextColor(const QString& marker)
{
    if (marker == QLatin1String("light")) {
        return QColor::fromRgba(lightText);
    }
    if (marker == QLatin1String("dark")) {
        return QColor::fromRgba(darkText);
    }
    // Length and digits are checked first, so the conversion below cannot fail and needs no flag;
    // signs and spaces are refused as well. "1A2B3C" becomes FF1A2B3C.
    const bool hex = marker.size() == 6 && std::all_of(marker.begin(), marker.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    if (!hex) {
        throw FormatError(lit("Invalid reader text color: ") + marker);
    }
    return QColor::fromRgba(0xFF000000u | marker.toUInt(nullptr, 16));
}

bool ReaderThemeService::isCustomTextColor(const QString& fontColor)
{
    return fontColor != QLatin1String("light") && fontColor != QLatin1String("dark");
}

bool ReaderThemeService::hasCustomTextColor(const QString& themeParam)
{
    return !isBuiltIn(themeParam) && isCustomTextColor(splitCustomTheme(themeParam).at(0));
}

QColor ReaderThemeService::infoBarColor(const QString& themeParam)
{
    // Built-in themes use fixed bar colours and return before the opacity step, so blackBar keeps
    // its own alpha.
    if (isBuiltIn(themeParam)) {
        return QColor::fromRgba(themeParam == QLatin1String("grey") ? greyBar : blackBar);
    }
    const QString marker = splitCustomTheme(themeParam).at(0);
    // For the two named markers the bar has its own colours, grey or black, rather than those of
    // the text; an RRGGBB marker uses the text's colour.
    QColor color = marker == QLatin1String("dark")    ? QColor::fromRgba(greyBar)
                   : marker == QLatin1String("light") ? QColor::fromRgba(0xFF000000)
                                                      : parseTextColor(marker);
    color.setAlphaF(textOpacity(themeParam) / 100.0);
    return color;
}

double ReaderThemeService::relativeLuminance(const QColor& colour)
{
    // The weights add up to 1, so white gives 1, and green counts most.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

bool ReaderThemeService::isDark(const QString& themeParam)
{
    // A custom text colour says nothing about dark or light, so the background decides. The other
    // themes carry the answer in their id or marker.
    if (hasCustomTextColor(themeParam)) {
        const QColor bg = backgroundColor(themeParam);
        const double luminance = relativeLuminance(bg);
        // The limit lies at a luminance of about 0.337. Background 808080 has about 0.216, giving
        // 0.071, and is dark; C0C0C0 has about 0.527, giving 0.333, and is not.
        return (luminance + 0.05) * (luminance + 0.05) <= 0.15;
    }
    if (isBuiltIn(themeParam)) {
        return themeParam == QLatin1String("grey");
    }
    return splitCustomTheme(themeParam).at(0) == QLatin1String("dark");
}

QCoro::Task<ReaderPageTexture> ReaderThemeService::resolvePageTexture(QString uniqueId)
{
    std::optional<SqlRow> row = co_await themeRow(uniqueId);
    // A theme whose row is gone still draws, just without a texture.
    if (!row) {
        co_return ReaderPageTexture::none;
    }
    co_return readerPageTextureFromValue(row->value(lit("pageTexture")).toString());
}

QCoro::Task<QString> ReaderThemeService::resolveBackgroundImagePath(MainController& main, QString uniqueId)
{
    const QString schemeKey = lit("bgImageScheme");
    const QString global = lit("global");
    // An unset scheme reads as global, so uniqueId matters only once "theme" has been stored.
    const QString scheme = co_await main.getData(schemeKey, global);
    if (scheme == global) {
        const QString pathKey = lit("bgImagePath");
        const QString empty;
        const QString stored = co_await main.getData(pathKey, empty);
        QString path = ReaderBackgroundImageService::resolveImagePath(stored);
        co_return path;
    }
    if (scheme != QLatin1String("theme")) {
        throw StateError(lit("Invalid background image scheme: ") + scheme);
    }
    const std::optional<SqlRow> row = co_await themeRow(uniqueId);
    const QString image = row ? row->value(lit("backgroundImage")).toString() : QString();
    // A missing row and a row without an image both return an empty path, and no file is written.
    if (image.isEmpty()) {
        co_return QString();
    }
    QString path = co_await writeThemeImage(image);
    co_return path;
}

QCoro::Task<double> ReaderThemeService::resolveBackgroundImageOpacity(MainController& main, QString uniqueId)
{
    const QString schemeKey = lit("bgImageScheme");
    const QString global = lit("global");
    const QString scheme = co_await main.getData(schemeKey, global);
    QString transparency;
    if (scheme == global) {
        const QString key = lit("bgImageTransparency");
        const QString zero = lit("0");
        transparency = co_await main.getData(key, zero);
    } else if (scheme == QLatin1String("theme")) {
        const std::optional<SqlRow> row = co_await themeRow(uniqueId);
        if (!row) {
            // Without a row there is no transparency to apply, hence full opacity, the same result
            // as a stored null.
            const double opaque = 1;
            co_return opaque;
        }
        const QVariant stored = row->value(lit("backgroundImageTransparency"));
        transparency = stored.isNull() ? lit("0") : stored.toString();
    } else {
        throw StateError(lit("Invalid background image scheme: ") + scheme);
    }
    // Synced and hand-edited values such as "30.0" or 150 still give a usable opacity;
    // the stored text is left as it is.
    bool ok = false;
    const double percent = transparency.trimmed().toDouble(&ok);
    // "30" gives 0.7, 150 gives -0.5 and is raised to 0, and text that is not a number gives 1.
    const double opacity = ok && std::isfinite(percent) ? std::clamp(1.0 - percent / 100.0, 0.0, 1.0) : 1.0;
    co_return opacity;
}

// Compares with the text reader's day and night keys only; whether the switch is on plays no part,
// nor do the comic and PDF choices.
QCoro::Task<bool> ReaderThemeService::isAutoSwitchTheme(MainController& main, QString uniqueId)
{
    const QString dayKey = lit("readThemeDay");
    const QString nightKey = lit("readThemeNight");
    const QString empty;
    const QString day = co_await main.getData(dayKey, empty);
    const QString night = co_await main.getData(nightKey, empty);
    co_return uniqueId == day || uniqueId == night;
}
