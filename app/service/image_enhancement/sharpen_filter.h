#pragma once

#include "app/service/image_enhancement/enhancement_cancel_test.h"

#include <QByteArray>

#include <optional>

// The enhancement that needs no model: a 4-neighbour Laplacian sharpen (centre 3.4,
// neighbours -0.6) on a page already drawn at twice its size.
class SharpenFilter {
public:
    // Straight RGBA in, the same size out; the outermost rows and columns and alpha stay.
    // None when cancelled; asks isCancelled every 32 rows.
    static std::optional<QByteArray> apply(const QByteArray& pixels, int width, int height,
                                           const EnhancementCancelTest& isCancelled);
};
