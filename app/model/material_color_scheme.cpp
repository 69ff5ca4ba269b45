/*
 * Turns one seed colour and a brightness into a full colour scheme. Only the seed's hue is used:
 * it is paired with set chromas to form tonal palettes, and a table then names a palette, a light
 * tone and a dark tone for each role. Finished schemes go into a short per-thread list that is
 * searched first, so a repeated request solves no tones at all.
 */
#include "app/model/material_color_scheme.h"

#include "app/model/hct_color.h"

#include <cmath>
#include <deque>

namespace {

// Hue and chroma stay put while the tone varies. Nothing is kept between calls, so each call to
// tone solves its colour again.
struct TonalPalette {
    double hue;
    double chroma;
    QColor tone(double t) const { return QColor::fromRgb(HctColor::solveToArgb(hue, chroma, t)); }
};

// The palette pointer refers to a local of fromSeed, so an entry must not outlive that call.
struct RoleTone {
    const char* role;
    const TonalPalette* palette;
    double light;
    double dark;
};

} // namespace

ColorScheme MaterialColorScheme::fromSeed(QColor seed, Brightness brightness)
{
    seed.setAlpha(255);
    // Windows and pages ask on every paint, and solving each tone costs tens of microseconds:
    // the few seeds in use are kept, per thread since workers build schemes too.
    struct Memo {
        QRgb seed;
        Brightness brightness;
        ColorScheme scheme;
    };
    thread_local std::deque<Memo> memo;
    for (const Memo& entry : memo) {
        // Both parts have to match, as one seed gives different tones in light and dark.
        if (entry.seed == seed.rgb() && entry.brightness == brightness) {
            return entry.scheme;
        }
    }
    const double hue = HctColor::fromArgb(seed.rgb()).hue();
    const TonalPalette primary{hue, 36.0};
    const TonalPalette secondary{hue, 16.0};
    // Wrapped to stay below 360: a seed hue of 330 gives 390, which becomes 30.
    const TonalPalette tertiary{std::fmod(hue + 60.0, 360.0), 24.0};
    const TonalPalette neutral{hue, 6.0};
    const TonalPalette neutralVariant{hue, 8.0};
    const TonalPalette error{25.0, 84.0};

    // Fixed roles carry the same tone in both columns and so ignore the brightness, while
    // inversePrimary has the two tones of primary swapped.
    const RoleTone tones[] = {
        {"primary", &primary, 40, 80}, {"onPrimary", &primary, 100, 20},
        {"primaryContainer", &primary, 90, 30}, {"onPrimaryContainer", &primary, 10, 90},
        {"primaryFixed", &primary, 90, 90}, {"primaryFixedDim", &primary, 80, 80},
        {"onPrimaryFixed", &primary, 10, 10}, {"onPrimaryFixedVariant", &primary, 30, 30},
        {"secondary", &secondary, 40, 80}, {"onSecondary", &secondary, 100, 20},
        {"secondaryContainer", &secondary, 90, 30}, {"onSecondaryContainer", &secondary, 10, 90},
        {"secondaryFixed", &secondary, 90, 90}, {"secondaryFixedDim", &secondary, 80, 80},
        {"onSecondaryFixed", &secondary, 10, 10}, {"onSecondaryFixedVariant", &secondary, 30, 30},
        {"tertiary", &tertiary, 40, 80}, {"onTertiary", &tertiary, 100, 20},
        {"tertiaryContainer", &tertiary, 90, 30}, {"onTertiaryContainer", &tertiary, 10, 90},
        {"tertiaryFixed", &tertiary, 90, 90}, {"tertiaryFixedDim", &tertiary, 80, 80},
        {"onTertiaryFixed", &tertiary, 10, 10}, {"onTertiaryFixedVariant", &tertiary, 30, 30},
        {"error", &error, 40, 80}, {"onError", &error, 100, 20},
        {"errorContainer", &error, 90, 30}, {"onErrorContainer", &error, 10, 90},
        {"surface", &neutral, 98, 6}, {"onSurface", &neutral, 10, 90},
        {"surfaceDim", &neutral, 87, 6}, {"surfaceBright", &neutral, 98, 24},
        {"surfaceContainerLowest", &neutral, 100, 4}, {"surfaceContainerLow", &neutral, 96, 10},
        {"surfaceContainer", &neutral, 94, 12}, {"surfaceContainerHigh", &neutral, 92, 17},
        {"surfaceContainerHighest", &neutral, 90, 22}, {"onSurfaceVariant", &neutralVariant, 30, 80},
        {"outline", &neutralVariant, 50, 60}, {"outlineVariant", &neutralVariant, 80, 30},
        {"shadow", &neutral, 0, 0}, {"scrim", &neutral, 0, 0},
        {"inverseSurface", &neutral, 20, 90}, {"onInverseSurface", &neutral, 95, 20},
        {"inversePrimary", &primary, 80, 40}, {"surfaceTint", &primary, 40, 80},
    };
    ColorScheme scheme(brightness, {});
    for (const RoleTone& entry : tones) {
        const double tone = brightness == Brightness::dark ? entry.dark : entry.light;
        scheme.setRole(QLatin1String(entry.role), entry.palette->tone(tone));
    }
    // The oldest scheme leaves before a ninth would enter. A hit does not move its entry, so age
    // counts from building, not from last use.
    if (memo.size() == 8) {
        memo.pop_front();
    }
    memo.push_back({seed.rgb(), brightness, scheme});
    return scheme;
}
