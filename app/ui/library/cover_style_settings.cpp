/*
 * Turns the cover preferences into ratios, alignments and switches that layout and painting can
 * use directly. The getters read through `text` on each call and nothing is kept here, so a
 * changed setting shows at the next call. `fixedAspectRatioOf` and `gridChildAspectRatioFor` read
 * no setting and depend on their arguments alone. `CoverCellSettings::current` gathers what a cell
 * needs into one value.
 */
#include "app/ui/library/cover_style_settings.h"

#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <cmath>

// Once the controller is found its answer is final: an empty text there gives `fallback` without a
// look at the stored preferences.
QString CoverStyleSettings::text(const QString& key, const QString& fallback)
{
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        const QString value = settings->text(key);
        return value.isEmpty() ? fallback : value;
    }
    if (!MainController::hasCachedPrefs()) {
        return fallback;
    }
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

bool CoverStyleSettings::isRealistic()
{
    return text(QStringLiteral("coverDisplayStyle"), QStringLiteral("modern")) == QLatin1String("realistic");
}

std::optional<double> CoverStyleSettings::fixedAspectRatioOf(const QString& setting)
{
    if (setting == QLatin1String("2:3")) {
        return 2.0 / 3.0;
    }
    if (setting == QLatin1String("3:4")) {
        return 3.0 / 4.0;
    }
    if (setting == QLatin1String("5:8")) {
        return 5.0 / 8.0;
    }
    if (setting == QLatin1String("1:sqrt2")) {
        return 1.0 / std::sqrt(2.0);
    }
    return std::nullopt;
}

std::optional<double> CoverStyleSettings::fixedAspectRatio()
{
    return fixedAspectRatioOf(text(QStringLiteral("coverAspectRatio"), QStringLiteral("book")));
}

double CoverStyleSettings::modernAspectRatio()
{
    return fixedAspectRatio().value_or(bookAspectRatio);
}

// Ratios are width over height, so the realistic cell adds 0.38 of its width as extra height. With
// the book ratio 5:7 that is 1 / (1.4 + 0.38), about 0.56.
double CoverStyleSettings::gridChildAspectRatioFor(bool realistic, std::optional<double> fixedRatio)
{
    if (!realistic) {
        return fixedRatio.value_or(bookAspectRatio);
    }
    // The realistic cell leaves room for the title under the cover.
    return 1.0 / (1.0 / fixedRatio.value_or(bookAspectRatio) + 0.38);
}

double CoverStyleSettings::gridChildAspectRatio()
{
    return gridChildAspectRatioFor(isRealistic(), fixedAspectRatio());
}

Qt::Alignment CoverStyleSettings::cropAlignment()
{
    const QString crop = text(QStringLiteral("coverImageCrop"), QStringLiteral("center"));
    if (crop == QLatin1String("left")) {
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
    if (crop == QLatin1String("right")) {
        return Qt::AlignRight | Qt::AlignVCenter;
    }
    return Qt::AlignCenter;
}

// A realistic cover without a fixed ratio ignores the crop setting.
Qt::Alignment CoverStyleSettings::imageAlignment()
{
    if (isRealistic() && !fixedAspectRatio()) {
        return Qt::AlignCenter;
    }
    return cropAlignment();
}

bool CoverStyleSettings::cropWideOnly()
{
    return text(QStringLiteral("coverCropWideOnly"), QStringLiteral("true")) != QLatin1String("false");
}

// With wide-only cropping on and "left" chosen, a 900 x 600 picture keeps the left alignment,
// while 600 x 900 and the square 600 x 600 are centred.
Qt::Alignment CoverStyleSettings::applyImageCrop(Qt::Alignment alignment, int imageWidth, int imageHeight)
{
    if (!cropWideOnly() || imageWidth <= 0 || imageHeight <= 0 || imageWidth > imageHeight) {
        return alignment;
    }
    return Qt::AlignCenter;
}

CoverCellSettings CoverCellSettings::current()
{
    CoverCellSettings s;
    s.realistic = CoverStyleSettings::isRealistic();
    s.fixedRatio = CoverStyleSettings::fixedAspectRatio();
    s.alignment = CoverStyleSettings::imageAlignment();
    s.cropWideOnly = CoverStyleSettings::cropWideOnly();
    // Only the exact text "false" switches an option off; any other value counts as on.
    auto on = [](const char* key, const char* fallback) {
        return CoverStyleSettings::text(QLatin1String(key), QLatin1String(fallback)) != QLatin1String("false");
    };
    s.showProgress = on("showCoverReadProgress", "true");
    // An unknown style counts as circular.
    s.progressBar = CoverStyleSettings::text(QStringLiteral("coverReadProgressStyle"), QStringLiteral("circular")) ==
                    QLatin1String("bar");
    s.showTitle = on("showBookCoverTitle", "true");
    s.reduceVisualEffects = on("reduceVisualEffects", "true");
    return s;
}
