#pragma once

#include <QString>

// How a background picture fills its area: crop covers it keeping the aspect ratio,
// stretch fills it exactly. Stored by name.
enum class BackgroundImageFit { crop, stretch };

// Exactly "stretch" is stretch; every other text, "Stretch" included, is crop.
inline BackgroundImageFit parseBackgroundImageFit(const QString& text)
{
    return text == QLatin1String("stretch") ? BackgroundImageFit::stretch : BackgroundImageFit::crop;
}
