#include "app/service/image_enhancement/sharpen_filter.h"

#include "platform/tarvo_error.h"

#include <algorithm>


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
        // Every byte of the row is worked out alike (one loop the compiler vectorises),
        // then alpha is put back.
        for (qsizetype at = 4; at < stride - 4; ++at) {
            // 3.4 c - 0.6 s in tenths: 34 c - 6 s is even, so it never lies halfway and
            // rounding half away from zero is plain rounding; below zero clamps to 0.
            const int around = row[at - stride] + row[at + stride] + row[at - 4] + row[at + 4];
            const int tenths = std::clamp(34 * row[at] - 6 * around + 5, 0, 2550);
            target[at] = static_cast<uchar>(tenths / 10);
        }
        for (qsizetype at = 7; at < stride - 4; at += 4) {
            target[at] = row[at];
        }
    }
    if (isCancelled()) {
        return std::nullopt;
    }
    return result;
}
