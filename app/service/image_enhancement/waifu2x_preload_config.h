#pragma once

#include "app/model/image_enhancement_method.h"

#include <QString>

// How many pages after the current one are enhanced ahead ("waifu2xPreloadCount").
struct Waifu2xPreloadConfig {
    static constexpr int defaultCount = 2;
    static constexpr int minCount = 1;
    static constexpr int maxCount = 5;

    // The stored text as an integer, 2 when it is none, clamped to 1..5.
    static int parseCount(const QString& text);
    // The models take seconds a page, so they look ahead 2 pages whatever is configured.
    static int effectiveCount(ImageEnhancementMethod method, int configuredCount);
};
