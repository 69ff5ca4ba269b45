/*
 * Checks that a stored theme row and an AppColorTheme turn into each other without loss, and that
 * malformed rows are refused with a fixed message. The helpers work in layers: palette() builds
 * one palette's JSON, document() joins a light and a dark one under a format version, and row()
 * serialises the result into the palette_data text that fromMap parses. rawRow() skips those
 * layers for text written by hand. Stored text, colours and names are compared as exact values, so
 * a change to the stored format shows up here.
 */
#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Gives each role the same value, so a test may look at whichever role it likes. The seed stays
// fixed at 4280391411, which is 0xFF2196F3. dropRole takes one role out again, leaving a palette
// that is incomplete but otherwise valid.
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

QVariantMap rawRow(const QString& data)
{
    return {{QStringLiteral("theme_id"), QStringLiteral("t")}, {QStringLiteral("name"), QStringLiteral("n")},
            {QStringLiteral("palette_data"), data}};
}

QJsonObject document(int version, const QJsonObject& light, const QJsonObject& dark)
{
    return {{QStringLiteral("formatVersion"), version}, {QStringLiteral("light"), light}, {QStringLiteral("dark"), dark}};
}

} // namespace

// Light is filled with 4294901760 (0xFFFF0000, red) and dark with 4278255360 (0xFF00FF00, green),
// so swapped palettes would fail. The name keeps its outer spaces on reading; trimming happens on
// writing.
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

// The cases built with row() spoil one thing each, so the message points to the check that refused
// them. 0x1FF000000 cut to 32 bits would be 0xFF000000, an opaque black, so the range has to be
// tested before the value is narrowed. The translucent role sits in the dark palette, so that one
// must be checked as well as light.
TEST(AppColorTheme, RejectsBadRowsWithTheirMessages)
{
    struct Case {
        const char* name;
        QVariantMap row;
        QString message;
    };
    const QJsonObject good = palette(4294901760LL);
    // The nested case goes beyond the depth Qt's JSON parser accepts, so it fails to parse. The 10
    // MB case is well-formed and carries version 1, yet is expected to fail as an unsupported
    // format, not over its absent palettes.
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
        {"a role with alpha 0", row("t", "n", document(1, palette(0x00FF0000LL), good)),
         "App theme colors must be opaque ARGB integers"},
        {"a role above 32 bits", row("t", "n", document(1, palette(0x1FF000000LL), good)),
         "App theme colors must be opaque ARGB integers"},
        {"the seed as text",
         row("t", "n", document(1, QJsonObject{{"seed", "4280391411"}, {"colors", palette(4294901760LL)["colors"]}}, good)),
         "App theme colors must be opaque ARGB integers"},
        {"not JSON", rawRow("{\"formatVersion\": 1, "), "Unsupported app theme format"},
        {"nested 10,000 deep", rawRow(QStringLiteral("{\"formatVersion\": 1, \"light\": ") + QString(10000, '[') +
                                      QString(10000, ']') + QLatin1Char('}')),
         "Unsupported app theme format"},
        {"10 MB", rawRow(QStringLiteral("{\"formatVersion\": 1, \"pad\": \"") + QString(10 * 1024 * 1024, 'x') +
                         QStringLiteral("\"}")),
         "Unsupported app theme format"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        try {
            AppColorTheme::fromMap(entry.row);
            // Reached when fromMap returns without throwing. ADD_FAILURE records the failure and
            // lets the loop go on, whereas an exception other than FormatError would end the test.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), entry.message);
        }
    }
}

TEST(AppColorTheme, StoresItsDocumentInOrderAndReadsItBackByteForByte)
{
    // Both light colours are given with alpha (0x80 and 0x40). The numbers expected below show it
    // replaced by 0xFF: 4281558681 is 0xFF336699 and 4279383126 is 0xFF123456.
    const AppThemePalette light = AppThemePalette::generate(QColor::fromRgba(0x80336699u), Brightness::light)
                                      .withColor(QStringLiteral("primary"), QColor(0x12, 0x34, 0x56, 0x40));
    const AppColorTheme theme(QStringLiteral("t1"), QStringLiteral("  Dusk  "), light,
                              AppThemePalette::generate(QColor(0xFF336699), Brightness::dark));
    const QVariantMap stored = theme.toMap();
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Dusk"));
    const QString data = stored.value(QStringLiteral("palette_data")).toString();
    // Members in their order, colours as unsigned decimals (all above 2^31).
    EXPECT_TRUE(data.startsWith(QStringLiteral("{\"formatVersion\":1,\"light\":{\"seed\":4281558681,\"colors\":{\"primary\":4279383126,\"onPrimary\":")))
        << data.left(120).toStdString();
    EXPECT_LT(data.indexOf(QStringLiteral("\"surfaceTint\"")), data.indexOf(QStringLiteral("\"dark\"")));
    QStringList order;
    // The text searched for is 10 characters long, so this lands just past the brace of the light
    // palette's colours. Each pass takes what stands between two quotes as a role name, then skips
    // the number by moving to the next comma.
    qsizetype at = data.indexOf(QStringLiteral("\"colors\":{")) + 10;
    while (order.size() < ColorScheme::roleCount) {
        const qsizetype quote = data.indexOf(QLatin1Char('"'), at);
        const qsizetype end = data.indexOf(QLatin1Char('"'), quote + 1);
        order.append(data.mid(quote + 1, end - quote - 1));
        at = data.indexOf(QLatin1Char(','), end);
    }
    EXPECT_EQ(order, ColorScheme::roleNames());

    const AppColorTheme read = AppColorTheme::fromMap(stored);
    // toMap stored the trimmed "Dusk", so the untrimmed name has to be put back before the themes
    // compare equal.
    EXPECT_TRUE(read.copyWith(QStringLiteral("  Dusk  ")) == theme);
    EXPECT_EQ(read.toMap(), stored);
    EXPECT_EQ(read.light().color(QStringLiteral("primary")), QColor(0xFF123456));
}

TEST(AppColorTheme, PaletteChangesKeepEverythingElse)
{
    const AppThemePalette base = AppThemePalette::generate(QColor(0xFF2196F3), Brightness::light);
    EXPECT_EQ(AppThemePalette::generate(QColor(0x002196F3), Brightness::light), base);
    EXPECT_NE(AppThemePalette::generate(QColor(0xFF2196F3), Brightness::dark), base);
    // Reading a row drops an unknown "background", but setting it by name is an error.
    EXPECT_THROW(base.withColor(QStringLiteral("background"), Qt::red), ArgumentError);

    const AppThemePalette reseeded = base.withSeed(QColor(0x7F00FF00));
    EXPECT_EQ(reseeded.seed(), QColor(0xFF00FF00));
    // A new seed leaves the role colours as they were; they are not generated again from it.
    EXPECT_EQ(reseeded.toColorScheme(Brightness::light), base.toColorScheme(Brightness::light));

    const AppColorTheme theme(QStringLiteral("id"), QStringLiteral("n"), base, base);
    // std::nullopt keeps the light palette, while the third argument replaces the dark one.
    const AppColorTheme renamed = theme.copyWith(QStringLiteral("m"), std::nullopt, reseeded);
    EXPECT_EQ(renamed.themeId(), QStringLiteral("id"));
    EXPECT_EQ(renamed.light(), base);
    EXPECT_EQ(renamed.dark(), reseeded);
    // The name is a space and a tab, which trimming would leave empty, so such a theme cannot be
    // written out.
    EXPECT_THROW(AppColorTheme(QStringLiteral("id"), QStringLiteral(" \t"), base, base).toMap(), FormatError);
}
