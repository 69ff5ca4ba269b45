#include "app/service/image_enhancement/sharpen_filter.h"

#include "platform/tarvo_error.h"

#include <algorithm>
#include <cmath>

std::optional<QByteArray> SharpenFilter::apply(const QByteArray& pixels, int width, int height,
                                               const EnhancementCancelTest& isCancelled)
{
    if (width < 0 || height < 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid RGBA dimensions"));
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    QByteArray result = pixels;
    result.detach();
    const auto* in = reinterpret_cast<const uchar*>(pixels.constData());
    auto* out = reinterpret_cast<uchar*>(result.data());
    const qsizetype stride = qsizetype(width) * 4;
    for (int y = 1; y < height - 1; ++y) {
        if (y % 32 == 1 && isCancelled()) {
            return std::nullopt;
        }
        const uchar* row = in + y * stride;
        uchar* target = out + y * stride;
        for (int x = 1; x < width - 1; ++x) {
            for (int c = 0; c < 3; ++c) {
                const qsizetype at = qsizetype(x) * 4 + c;
                const double around = double(row[at - stride]) + row[at + stride] + row[at - 4] + row[at + 4];
                const double v = std::round(3.4 * row[at] - 0.6 * around);
                target[at] = static_cast<uchar>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    return result;
}
