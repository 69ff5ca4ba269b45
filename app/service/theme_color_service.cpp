/*
 * Reduces an encoded picture to one colour text. The caller's side normalizes the bytes and starts
 * a worker job; the worker decodes and shrinks the picture, filters the pixels, clusters them, and
 * moderates the winning colour. The steps share no state and take plain values, so each can be
 * called alone. Failures and exceptions on either side end in the fallback colour.
 */
#include "app/service/theme_color_service.h"

#include "app/service/comic_image_decoder_service.h"
#include "platform/worker_thread.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

using detail::PixelRGB;

namespace {

// Caps the clustering at 32 x 32 = 1024 pixels, whatever the size of the picture.
constexpr int kGrid = 32;
constexpr int kClusters = 5;
constexpr int kIterations = 10;
constexpr int kSmallInput = 5;

// The weights add up to 1000, so the result stays within 0 to 255: white gives 255 and pure red
// 76.245.
double luma(const PixelRGB& p)
{
    return (299.0 * p.r + 587.0 * p.g + 114.0 * p.b) / 1000.0;
}

// The root is left out because only the order of distances matters. The largest value, 3 x 255 x
// 255 = 195075, fits an int.
int squaredDistance(const PixelRGB& a, const PixelRGB& b)
{
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Averages all pixels, or only those assigned to the given cluster. The division drops the
// fraction, so 10 and 13 give 11. No matching pixel gives black instead of a division by zero.
PixelRGB meanOf(const QList<PixelRGB>& pixels, const std::vector<int>* assignment = nullptr, int cluster = 0)
{
    qint64 r = 0;
    qint64 g = 0;
    qint64 b = 0;
    qint64 count = 0;
    for (qsizetype i = 0; i < pixels.size(); ++i) {
        if (assignment && (*assignment)[size_t(i)] != cluster) {
            continue;
        }
        r += pixels[i].r;
        g += pixels[i].g;
        b += pixels[i].b;
        ++count;
    }
    if (count == 0) {
        return {};
    }
    return {int(r / count), int(g / count), int(b / count)};
}

// The worker's entry point: the first message holds the image bytes, and the colour text is the
// single reply.
void extractEntry(WorkerPort& port, WorkerMessage first)
{
    port.send(ThemeColorService::extractColorInWorker(first.toByteArray()));
}

} // namespace

QCoro::Task<QString> ThemeColorService::extractThemeColor(std::optional<QByteArray> imageBytes)
{
    if (!imageBytes || imageBytes->isEmpty()) {
        co_return fallbackColor;
    }
    try {
        QByteArray bytes = *imageBytes;
        // No key of our own: the service keys bytes by their content. An address would be
        // reused by the next cover once this buffer is freed, and hand it this one's picture.
        std::optional<QByteArray> normalized = co_await ComicImageDecoderService::normalizeBytes(bytes, QString());
        // When normalizing yields nothing, the original bytes go to the worker, which may still be
        // able to decode them.
        if (normalized && !normalized->isEmpty()) {
            bytes = std::move(*normalized);
        }
        const QVariant answer = co_await runWorkerJob(&extractEntry, QStringLiteral("theme-color"), bytes);
        const QString color = answer.toString();
        co_return color.isEmpty() ? fallbackColor : color;
    } catch (...) {
        co_return fallbackColor;
    }
}

QString ThemeColorService::extractColorInWorker(const QByteArray& bytes)
{
    try {
        // QBuffer needs a non-const byte array, hence the copy. The reader opens the buffer
        // itself.
        QByteArray data = bytes;
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        QImage image = reader.read();
        if (image.isNull()) {
            return fallbackColor;
        }
        // Fast scaling picks existing pixels instead of blending neighbours into colours the
        // picture lacks. The 32-bit format is what lets a scan line be read as QRgb below.
        image = image.scaled(kGrid, kGrid, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            return fallbackColor;
        }
        QList<PixelRGB> kept;
        kept.reserve(kGrid * kGrid);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const PixelRGB pixel{qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
                const double value = luma(pixel);
                // Both bounds are exclusive: a grey of 20 is dropped and one of 21 stays.
                if (value > 20 && value < 240) {
                    kept.append(pixel);
                }
            }
        }
        if (kept.isEmpty()) {
            return fallbackColor;
        }
        return colorText(adjustForTheme(kMeansDominant(kept)));
    } catch (...) {
        return fallbackColor;
    }
}

PixelRGB ThemeColorService::kMeansDominant(const QList<PixelRGB>& pixels)
{
    // With fewer pixels than clusters the step below would be 0 and all seeds would be the same
    // pixel.
    if (pixels.size() <= kSmallInput) {
        return meanOf(pixels);
    }
    // Seeds are spread evenly in scan order, not drawn at random, so the same picture gives the
    // same colour. For 1024 pixels the step is 204 and the seeds are pixels 0, 204, 408, 612 and
    // 816.
    const qsizetype step = pixels.size() / kClusters;
    std::array<PixelRGB, kClusters> centroids;
    for (int k = 0; k < kClusters; ++k) {
        centroids[size_t(k)] = pixels[k * step];
    }
    std::vector<int> assignment(size_t(pixels.size()), 0);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        bool changed = false;
        for (qsizetype i = 0; i < pixels.size(); ++i) {
            int best = 0;
            int bestDistance = squaredDistance(pixels[i], centroids[0]);
            for (int k = 1; k < kClusters; ++k) {
                const int distance = squaredDistance(pixels[i], centroids[size_t(k)]);
                // The strict comparison leaves a tie with the lower cluster index.
                if (distance < bestDistance) {
                    best = k;
                    bestDistance = distance;
                }
            }
            if (assignment[size_t(i)] != best) {
                assignment[size_t(i)] = best;
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
        for (int k = 0; k < kClusters; ++k) {
            // A cluster that lost all its pixels keeps its centroid; meanOf would turn it into
            // black.
            if (std::find(assignment.begin(), assignment.end(), k) != assignment.end()) {
                centroids[size_t(k)] = meanOf(pixels, &assignment, k);
            }
        }
    }
    std::array<int, kClusters> counts{};
    for (int cluster : assignment) {
        ++counts[size_t(cluster)];
    }
    std::array<int, kClusters> order{};
    std::iota(order.begin(), order.end(), 0);
    // Largest cluster first; the stable sort keeps equal counts in index order, so the choice is
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[size_t(a)] > counts[size_t(b)]; });
    for (int k : order) {
        const double value = luma(centroids[size_t(k)]);
        // Narrower than the pixel filter, so a large but very dark or bright cluster gives way to
        // a smaller one. If none qualifies, the largest wins after all.
        if (value > 30 && value < 220) {
            return centroids[size_t(k)];
        }
    }
    return centroids[size_t(order[0])];
}

// Converts to HSL, clamps, and converts back. Grey (128, 128, 128) has hue 0 and saturation 0;
// saturation is raised to 0.2 and lightness stays near 0.502, so the result is the reddish (153,
// 103, 103).
PixelRGB ThemeColorService::adjustForTheme(PixelRGB color)
{
    const double r = color.r / 255.0;
    const double g = color.g / 255.0;
    const double b = color.b / 255.0;
    const double maxValue = std::max({r, g, b});
    const double minValue = std::min({r, g, b});
    const double d = maxValue - minValue;
    double hue = 0;
    if (d != 0) {
        if (maxValue == r) {
            // Negative when blue exceeds green: (255, 0, 128) gives about -0.5, which becomes 5.5
            // and a hue near 330.
            double sector = std::fmod((g - b) / d, 6.0);
            if (sector < 0) {
                sector += 6.0;
            }
            hue = 60 * sector;
        } else if (maxValue == g) {
            hue = 60 * ((b - r) / d + 2);
        } else {
            hue = 60 * ((r - g) / d + 4);
        }
        if (hue < 0) {
            hue += 360;
        }
    }
    const double lightness = (maxValue + minValue) / 2;
    // The divisor is 0 only for pure black or white, where d is 0 too, so the test also prevents a
    // division by zero.
    const double saturation = d == 0 ? 0 : d / (1 - std::abs(2 * lightness - 1));
    return hslToRgb(hue, std::clamp(saturation, 0.2, 0.8), std::clamp(lightness, 0.3, 0.7));
}

PixelRGB ThemeColorService::hslToRgb(double hue, double saturation, double lightness)
{
    // Here c is the spread between the strongest and weakest channel, x the middle channel, and m
    // the amount added to all three to reach the lightness. At hue 120, x is 0 and only green gets
    // c.
    const double c = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double x = c * (1 - std::abs(std::fmod(hue / 60, 2.0) - 1));
    const double m = lightness - c / 2;
    double r = 0;
    double g = 0;
    double b = 0;
    if (hue < 60) {
        r = c, g = x;
    } else if (hue < 120) {
        r = x, g = c;
    } else if (hue < 180) {
        g = c, b = x;
    } else if (hue < 240) {
        g = x, b = c;
    } else if (hue < 300) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    const auto channel = [m](double value) { return std::clamp(int(std::round((value + m) * 255)), 0, 255); };
    return {channel(r), channel(g), channel(b)};
}

QString ThemeColorService::colorText(PixelRGB color)
{
    // Channels must lie within 0 to 255, or one would carry into the next. The fixed FF alpha
    // makes the number eight digits long: (136, 136, 136) gives "0xFF888888".
    const quint32 argb = 0xFF000000u + quint32(color.r) * 65536u + quint32(color.g) * 256u + quint32(color.b);
    return QStringLiteral("0x") + QString::number(argb, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
