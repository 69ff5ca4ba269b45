#pragma once

#include <QString>
#include <Qt>

#include <optional>

// The cover settings as layout decisions: the modern or realistic style, the ratio of
// covers and of grid cells, and how a cover that does not match its box is cropped. Read
// from the settings controller once it is registered, else from the stored preferences.
class CoverStyleSettings {
public:
    static constexpr double bookAspectRatio = 5.0 / 7.0;

    static bool isRealistic();
    // The fixed ratio of "coverAspectRatio"; none for "book" and any unknown value.
    static std::optional<double> fixedAspectRatio();
    static std::optional<double> fixedAspectRatioOf(const QString& setting);
    static double modernAspectRatio();
    static double gridChildAspectRatio();
    static double gridChildAspectRatioFor(bool realistic, std::optional<double> fixedRatio);
    static Qt::Alignment cropAlignment();
    static Qt::Alignment imageAlignment();
    static bool cropWideOnly();
    // The crop hook: with "coverCropWideOnly" on, a picture not wider than high is
    // centred whatever the crop; a picture not decoded yet keeps `alignment`.
    static Qt::Alignment applyImageCrop(Qt::Alignment alignment, int imageWidth, int imageHeight);

    // A setting's text: the controller's value, the stored one, or `fallback`.
    static QString text(const QString& key, const QString& fallback);
};

// What a cover cell reads of the settings at each paint.
struct CoverCellSettings {
    bool realistic = false;
    std::optional<double> fixedRatio;
    Qt::Alignment alignment = Qt::AlignCenter;
    bool cropWideOnly = true;
    bool showProgress = true;
    bool progressBar = false;
    bool showTitle = true;
    bool reduceVisualEffects = true;

    static CoverCellSettings current();
};
