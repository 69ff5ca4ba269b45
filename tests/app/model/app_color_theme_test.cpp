#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject palette(qint64 roleValue, bool dropRole = false)
{
    QJsonObject colors;
    for (const QString& role : ColorScheme::roleNames()) {
        colors.insert(role, roleValue);
    }
    colors.insert(QStringLiteral("background"), 4278190080LL); // not a role: dropped
    if (dropRole) {
        colors.remove(QStringLiteral("scrim"));
    }
    return {{QStringLiteral("seed"), 4280391411LL}, {QStringLiteral("colors"), colors}};
}

QVariantMap row(const QString& id, const QString& name, const QJsonObject& data)
{
    return {{QStringLiteral("theme_id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("palette_data"), QString::fromUtf8(QJsonDocument(data).toJson())}};
}

QJsonObject document(int version, const QJsonObject& light, const QJsonObject& dark)
{
    return {{QStringLiteral("formatVersion"), version}, {QStringLiteral("light"), light}, {QStringLiteral("dark"), dark}};
}

} // namespace

TEST(AppColorTheme, ReadsAStoredRowIntoAColorScheme)
{
    const AppColorTheme theme = AppColorTheme::fromMap(
        row(QStringLiteral("t1"), QStringLiteral(" Sea "), document(1, palette(4294901760LL), palette(4278255360LL))));
    EXPECT_EQ(theme.themeId(), QStringLiteral("t1"));
    EXPECT_EQ(theme.name(), QStringLiteral(" Sea "));
    EXPECT_EQ(theme.light().seed(), QColor(0xFF2196F3));
    EXPECT_EQ(theme.light().toColorScheme(Brightness::light).role(QStringLiteral("surfaceTint")), QColor(0xFFFF0000));
    EXPECT_EQ(theme.dark().color(QStringLiteral("primary")), QColor(0xFF00FF00));
}

TEST(AppColorTheme, RejectsBadRowsWithTheirMessages)
{
    struct Case {
        const char* name;
        QVariantMap row;
        QString message;
    };
    const QJsonObject good = palette(4294901760LL);
    const std::vector<Case> cases = {
        {"format version 2", row("t", "n", document(2, good, good)), "Unsupported app theme format"},
        {"no theme id", row("", "n", document(1, good, good)), "Invalid app color theme"},
        {"a blank name", row("t", "  ", document(1, good, good)), "Invalid app color theme"},
        {"a role missing", row("t", "n", document(1, palette(4294901760LL, true), good)),
         "App theme colors must be opaque ARGB integers"},
        {"a translucent role", row("t", "n", document(1, good, palette(0x80FF0000LL))),
         "App theme colors must be opaque ARGB integers"},
        {"colors not an object",
         row("t", "n", document(1, QJsonObject{{"seed", 4280391411LL}, {"colors", QJsonArray{}}}, good)),
         "Invalid app theme palette"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        try {
            AppColorTheme::fromMap(entry.row);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), entry.message);
        }
    }
}
