#include "app/model/hct_color.h"
#include "app/model/material_color_scheme.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(MaterialColorScheme, HctMatchesTheReferenceConversions)
{
    struct Case {
        QRgb argb;
        double hue, chroma, tone;
    };
    for (const Case entry : {Case{0xFF0000FF, 282.788, 87.231, 32.303}, Case{0xFFFF0000, 27.408, 113.358, 53.233}}) {
        const HctColor hct = HctColor::fromArgb(entry.argb);
        EXPECT_NEAR(hct.hue(), entry.hue, 0.01);
        EXPECT_NEAR(hct.chroma(), entry.chroma, 0.01);
        EXPECT_NEAR(hct.tone(), entry.tone, 0.01);
    }
}

TEST(MaterialColorScheme, RolesAreTheTonesOfTheSeedsPalettes)
{
    const QColor seed(0xFF2196F3);
    const double hue = HctColor::fromArgb(seed.rgb()).hue();
    struct Case {
        const char* role;
        Brightness brightness;
        double hue, chroma, tone;
    };
    const Case cases[] = {
        {"primary", Brightness::light, hue, 36, 40},
        {"primary", Brightness::dark, hue, 36, 80},
        {"secondaryContainer", Brightness::light, hue, 16, 90},
        {"tertiary", Brightness::light, std::fmod(hue + 60, 360), 24, 40},
        {"surface", Brightness::dark, hue, 6, 6},
        {"outline", Brightness::light, hue, 8, 50},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.role);
        const QColor color = MaterialColorScheme::fromSeed(seed, entry.brightness).role(QLatin1String(entry.role));
        const HctColor hct = HctColor::fromArgb(color.rgb());
        EXPECT_NEAR(hct.tone(), entry.tone, 0.6);
        EXPECT_NEAR(hct.chroma(), entry.chroma, 2.0);
        if (entry.chroma >= 24) { // low-chroma hues are too rounded to compare
            EXPECT_NEAR(hct.hue(), entry.hue, 2.0);
        }
    }
    const ColorScheme light = MaterialColorScheme::fromSeed(seed, Brightness::light);
    EXPECT_EQ(light.role(QStringLiteral("onPrimary")), QColor(Qt::white));
    EXPECT_EQ(light.role(QStringLiteral("shadow")), QColor(Qt::black));
    EXPECT_EQ(light.role(QStringLiteral("surfaceTint")), light.primary());

    // Out of gamut the chroma gives way, never the tone: the published error colours.
    EXPECT_EQ(light.role(QStringLiteral("error")), QColor(0xBA1A1A));
    const QColor darkError = MaterialColorScheme::fromSeed(seed, Brightness::dark).role(QStringLiteral("error"));
    EXPECT_LE(std::abs(darkError.red() - 0xFF) + std::abs(darkError.green() - 0xB4) + std::abs(darkError.blue() - 0xAB), 3);
}

TEST(MaterialColorScheme, ToneIsKeptAndAlphaIgnored)
{
    for (double tone : {10.0, 40.0, 90.0}) {
        const QRgb solved = HctColor::solveToArgb(250.0, 36.0, tone);
        EXPECT_NEAR(HctColor::fromArgb(solved).tone(), tone, 0.5);
        EXPECT_NEAR(HctColor::fromArgb(solved).hue(), 250.0, 2.0);
    }
    QColor translucent(0x2196F3);
    translucent.setAlpha(10);
    EXPECT_EQ(MaterialColorScheme::fromSeed(translucent, Brightness::dark),
              MaterialColorScheme::fromSeed(QColor(0xFF2196F3), Brightness::dark));
}
