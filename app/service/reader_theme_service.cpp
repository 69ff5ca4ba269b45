#include "app/service/reader_theme_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/main_controller.h"
#include "app/service/reader_background_image_service.h"
#include "platform/tarvo_error.h"

#include <algorithm>
#include <optional>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

std::optional<QColor> hexColor(const QString& text)
{
    bool ok = false;
    const uint rgb = text.toUInt(&ok, 16);
    if (text.size() != 6 || !ok) {
        return std::nullopt;
    }
    return QColor::fromRgba(0xFF000000u | rgb);
}

// Background and font parts of a value.
std::pair<QString, QString> parts(const QString& value)
{
    if (value == QLatin1String("grey")) {
        return {lit("444448"), lit("dark")};
    }
    if (value == QLatin1String("white")) {
        return {lit("FFFFFF"), lit("light")};
    }
    const qsizetype comma = value.indexOf(u',');
    if (comma < 0) {
        return {lit("DFC4A1"), lit("light")};
    }
    return {value.left(comma), value.mid(comma + 1)};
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

} // namespace

QCoro::Task<ReaderThemeService::Choice> ReaderThemeService::resolveCurrentTheme(MainController& main, Brightness brightness)
{
    QString uniqueId = co_await main.getData(lit("readTheme"), lit("orange"));
    if (co_await main.getData(lit("readThemeAutoSwitch"), lit("false")) == QLatin1String("true")) {
        const QString key = brightness == Brightness::dark ? lit("readThemeNight") : lit("readThemeDay");
        const QString chosen = co_await main.getData(key, QString());
        if (!chosen.isEmpty()) {
            uniqueId = chosen;
        }
    }
    Choice choice{uniqueId, uniqueId};
    if (std::optional<SqlRow> row = co_await themeRow(uniqueId)) {
        choice.value = row->value(lit("bgColor")).toString() + u',' + row->value(lit("fontColor")).toString();
    }
    co_return choice;
}

QCoro::Task<QString> ReaderThemeService::resolveBackgroundImagePath(MainController& main, QString uniqueId)
{
    const QString scheme = co_await main.getData(lit("bgImageScheme"), lit("global"));
    if (scheme == QLatin1String("global")) {
        const QString stored = co_await main.getData(lit("bgImagePath"), QString());
        QString path = ReaderBackgroundImageService::resolveImagePath(stored);
        co_return path;
    }
    if (scheme != QLatin1String("theme")) {
        throw FormatError(lit("Invalid background image scheme: ") + scheme);
    }
    std::optional<SqlRow> row = co_await themeRow(uniqueId);
    QString path = row ? row->value(lit("backgroundImage")).toString() : QString();
    co_return path;
}

QCoro::Task<double> ReaderThemeService::resolveBackgroundImageOpacity(MainController& main, QString uniqueId)
{
    const QString scheme = co_await main.getData(lit("bgImageScheme"), lit("global"));
    QString transparency;
    if (scheme == QLatin1String("global")) {
        transparency = co_await main.getData(lit("bgImageTransparency"), lit("0"));
    } else if (scheme == QLatin1String("theme")) {
        std::optional<SqlRow> row = co_await themeRow(uniqueId);
        if (!row) {
            const double opaque = 1;
            co_return opaque;
        }
        transparency = row->value(lit("backgroundImageTransparency")).toString();
    } else {
        throw FormatError(lit("Invalid background image scheme: ") + scheme);
    }
    const double percent = std::clamp(transparency.toDouble(), 0.0, 100.0);
    co_return 1.0 - percent / 100.0;
}

QCoro::Task<ReaderPageTexture> ReaderThemeService::resolvePageTexture(QString uniqueId)
{
    std::optional<SqlRow> row = co_await themeRow(uniqueId);
    if (!row) {
        co_return ReaderPageTexture::none;
    }
    co_return readerPageTextureFromValue(row->value(lit("pageTexture")).toString());
}

QColor ReaderThemeService::backgroundColor(const QString& value)
{
    return hexColor(parts(value).first).value_or(QColor::fromRgba(0xFFDFC4A1));
}

QColor ReaderThemeService::textColor(const QString& value)
{
    const QString font = parts(value).second;
    if (std::optional<QColor> custom = hexColor(font)) {
        return *custom;
    }
    return QColor::fromRgba(isDark(value) ? 0xDEFFFFFF : 0xDE000000);
}

QColor ReaderThemeService::infoBarColor(const QString& value)
{
    QColor color = textColor(value);
    color.setAlpha(0x8A);
    return color;
}

bool ReaderThemeService::isDark(const QString& value)
{
    const QString font = parts(value).second;
    if (font == QLatin1String("dark")) {
        return true;
    }
    if (font == QLatin1String("light")) {
        return false;
    }
    return backgroundColor(value).lightnessF() < 0.5;
}

bool ReaderThemeService::hasCustomTextColor(const QString& value)
{
    return hexColor(parts(value).second).has_value();
}
