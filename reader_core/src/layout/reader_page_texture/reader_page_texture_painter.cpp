/*
 * Draws a procedural grain once as vector commands, rasterises it at twice its logical size and
 * fills pages with it as a repeating brush. paint looks the brush up by the texture's enum value
 * and on a miss goes through rasterizeTile, which replays what recordTile recorded. The brush
 * table and the tile counter are shared by all painters with no lock, so calls to paint must not
 * overlap on different threads.
 */
#include "reader_core/src/layout/reader_page_texture/reader_page_texture_painter.h"

#include "platform/tarvo_error.h"

#include <QBrush>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPicture>

#include <cmath>
#include <random>

namespace {

constexpr double tileScale = 2.0;

// Uniform numbers in [0, 1) from a fixed seed, the same on every machine: the bits are
// taken straight from the engine rather than through a library distribution.
class TextureRandom {
public:
    explicit TextureRandom(unsigned seed) : engine_(seed) {}
    // Keeps the top 24 of the engine's 32 bits and divides by 2^24, so the largest result is
    // 16777215/16777216, still below 1.
    double next() { return static_cast<double>(engine_() >> 8) / 16777216.0; }

private:
    std::mt19937 engine_;
};

QPicture recordTile(ReaderPageTexture texture)
{
    QPicture picture;
    QPainter canvas(&picture);
    canvas.scale(tileScale, tileScale);
    canvas.setClipRect(QRectF(0, 0, ReaderPageTexturePainter::tileExtent, ReaderPageTexturePainter::tileExtent));
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // The enum value is part of the seed (parchment is 2 and gets 39), so reordering the kinds
    // changes their patterns.
    TextureRandom random(static_cast<unsigned>(texture) + 37);
    const double extent = ReaderPageTexturePainter::tileExtent;
    const auto fill = [&](QRgb argb) {
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor::fromRgba(argb));
    };
    const auto stroke = [&](QRgb argb) {
        canvas.setPen(QPen(QColor::fromRgba(argb), 0.6));
        canvas.setBrush(Qt::NoBrush);
    };

    if (texture == ReaderPageTexture::parchment) {
        for (int i = 0; i < 70; ++i) {
            // One statement per draw fixes the order in which the numbers are taken; as arguments
            // of one call their order would be unspecified.
            const double a = random.next();
            const double b = random.next();
            const double c = random.next();
            const double d = random.next();
            fill(i % 2 == 0 ? 0x05805A30 : 0x06FFFFFF);
            const double w = c * 28 + 8;
            const double h = d * 18 + 5;
            // Drawn nine times so a blotch over an edge goes on at the opposite edge.
            for (double ox : {-extent, 0.0, extent}) {
                for (double oy : {-extent, 0.0, extent}) {
                    canvas.drawEllipse(QPointF(a * extent + ox, b * extent + oy), w / 2, h / 2);
                }
            }
        }
    }
    if (texture == ReaderPageTexture::linen) {
        // The step divides 180, so the last pair of threads at 176 and 177 is followed by the next
        // tile's pair at 0 and 1 with the same gap. The bound has to follow tileExtent.
        for (int x = 0; x < 180; x += 4) {
            stroke(0x10000000);
            canvas.drawLine(QPointF(x, 0), QPointF(x, extent));
            canvas.drawLine(QPointF(0, x), QPointF(extent, x));
            stroke(0x12FFFFFF);
            canvas.drawLine(QPointF(x + 1, 0), QPointF(x + 1, extent));
            canvas.drawLine(QPointF(0, x + 1), QPointF(extent, x + 1));
        }
    }
    for (int i = 0; i < 1000; ++i) {
        const double a = random.next();
        const double b = random.next();
        const QPointF p(a * extent, b * extent);
        const QRgb colour = i % 2 == 0 ? 0x14000000 : 0x18FFFFFF;
        // Both branches take one more number, so a mark uses three draws whichever shape it gets.
        if (texture == ReaderPageTexture::paper && i % 5 == 0) {
            const double e = random.next();
            stroke(colour);
            canvas.drawLine(p, p + QPointF(e * 3 + 1, 0.7));
        } else {
            const double r = random.next() * 0.45 + 0.25;
            fill(colour);
            canvas.drawEllipse(p, r, r);
        }
    }
    canvas.end();
    return picture;
}

int renderedTiles = 0;

QBrush rasterizeTile(ReaderPageTexture texture)
{
    const int side = static_cast<int>(std::lround(ReaderPageTexturePainter::tileExtent * tileScale));
    QImage image;
    {
        // The picture dies with this scope whether or not the rendering succeeds.
        const QPicture picture = recordTile(texture);
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            throw StateError(QStringLiteral("Could not render the page texture tile"));
        }
        // A new QImage holds uninitialised pixels, and the grain is blended over whatever is
        // there.
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        canvas.drawPicture(0, 0, picture);
    }
    ++renderedTiles;
    QBrush brush(image);
    // 180 / 360 gives 0.5: the brush shrinks the raster back, so the pattern repeats every 180
    // logical units.
    brush.setTransform(QTransform::fromScale(ReaderPageTexturePainter::tileExtent / image.width(),
                                             ReaderPageTexturePainter::tileExtent / image.height()));
    return brush;
}

QHash<int, QBrush>& rasterTiles()
{
    static QHash<int, QBrush> tiles;
    return tiles;
}

} // namespace

void ReaderPageTexturePainter::paint(QPainter& canvas, QSizeF size) const
{
    // The negated comparisons turn away a NaN size as well as zero and negative ones.
    if (texture == ReaderPageTexture::none || !(size.width() > 0) || !(size.height() > 0)) {
        return;
    }
    auto& tiles = rasterTiles();
    const int key = static_cast<int>(texture);
    auto found = tiles.find(key);
    if (found == tiles.end()) {
        found = tiles.insert(key, rasterizeTile(texture));
    }
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.fillRect(QRectF(0, 0, size.width(), size.height()), found.value());
    canvas.restore();
}

int ReaderPageTexturePainter::renderedTileCount()
{
    return renderedTiles;
}
