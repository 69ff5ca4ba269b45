#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QPainter;

// A page as it was shown when a turn began, painted once and replayed for every frame of
// the turn. `picture` is the recording (it draws the page at `size` from the origin);
// rasterize() renders it once into an image of device resolution within a fixed cap.
class ReaderPageScene {
public:
    using Picture = std::function<void(QPainter&)>;

    ReaderPageScene(Picture picture, QSizeF size, double pixelRatio);

    const QSizeF& size() const { return size_; }
    double pixelRatio() const { return pixelRatio_; }
    const std::optional<QImage>& image() const { return image_; }
    bool disposed() const { return disposed_; }
    // Whether the raster covers every pixel fully (so nothing under it shows).
    bool opaque() const { return opaque_; }

    // The raster with `veil` laid over it, as the back of a turned page shows it; made on
    // first use and kept while the colour stays the same. None without a raster. Safe to
    // call from the threads that paint one frame's bands together.
    const QImage* veiledImage(QColor veil) const;

    // Renders once; throws when the image cannot be made, leaving the scene recorded.
    void rasterize();
    // Paints the scene at its own size from the canvas origin.
    void paint(QPainter& canvas) const;
    // Releases the recording and the image; later calls do nothing.
    void dispose();

    // The raster's pixel size: device resolution, at most 4096 px a side and 2^23 in all.
    static QSize rasterSize(QSizeF size, double pixelRatio);
    static constexpr double maxRasterSide = 4096.0;
    static constexpr double maxRasterPixels = 8388608.0;

private:
    Picture picture_;
    QSizeF size_;
    double pixelRatio_;
    std::optional<QImage> image_;
    bool disposed_ = false;
    bool opaque_ = false;
    mutable std::mutex veiledLock_;
    mutable std::optional<QImage> veiled_;
    mutable QRgb veil_ = 0;
};

using ReaderPageScenePtr = std::shared_ptr<ReaderPageScene>;
