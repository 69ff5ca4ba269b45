#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace detail {

struct PixelRGB {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const PixelRGB&) const = default;
};

} // namespace detail

// The theme colour of a book, taken from its cover: the dominant colour cluster of a
// 32 x 32 reduction, without near-black and near-white pixels, moderated so that it
// works as a background tint. Results are colour texts "0xAARRGGBB" that callers store
// as they get them.
class ThemeColorService {
public:
    static inline const QString fallbackColor = QStringLiteral("0xFF888888");

    // Never fails: missing or empty bytes and every error give the fallback colour. The
    // decoding and clustering run on a worker of their own.
    static QCoro::Task<QString> extractThemeColor(std::optional<QByteArray> imageBytes);

    // The pure steps, for the worker and for tests.
    static QString extractColorInWorker(const QByteArray& bytes);
    static detail::PixelRGB kMeansDominant(const QList<detail::PixelRGB>& pixels);
    static detail::PixelRGB adjustForTheme(detail::PixelRGB color);
    static detail::PixelRGB hslToRgb(double hue, double saturation, double lightness);
    static QString colorText(detail::PixelRGB color);
};
