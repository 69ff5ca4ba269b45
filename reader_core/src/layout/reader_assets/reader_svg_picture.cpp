/*
 * Loads librsvg on demand, parses markup into a handle with a fixed size, and rasterises it either
 * whole or only where it shows. Library calls go through the function table from `rsvgApi`, and
 * both `render` and `paint` end in `renderInto`, which lets cairo draw straight into a QImage's
 * memory. `paint` is const but replaces the cached raster and its keys, so calls on one picture
 * must not overlap. The macro is put aside because GLib's headers use `signals` as an ordinary
 * identifier, which Qt defines away.
 */
#pragma push_macro("signals")
#undef signals
#include <librsvg/rsvg.h>
#pragma pop_macro("signals")

#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"

#include "platform/library_symbol.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <optional>

namespace {

// librsvg and what it brings (cairo, pango, gdk-pixbuf, libxml2...) are loaded on the first
// SVG rather than mapped and relocated at every start; only its header's types are used here.
struct RsvgApi {
    // The pointer types come from the header's declarations, so calls through the table are
    // type-checked like direct ones.
    decltype(&g_memory_input_stream_new_from_data) memoryStream = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_error_free) freeError = nullptr;
    decltype(&rsvg_handle_new_from_stream_sync) newHandle = nullptr;
    decltype(&rsvg_handle_set_dpi) setDpi = nullptr;
    decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsicDimensions = nullptr;
    decltype(&rsvg_handle_render_document) renderDocument = nullptr;
    decltype(&cairo_image_surface_create_for_data) createSurface = nullptr;
    decltype(&cairo_create) createContext = nullptr;
    decltype(&cairo_matrix_init) initMatrix = nullptr;
    decltype(&cairo_set_matrix) setMatrix = nullptr;
    decltype(&cairo_destroy) destroyContext = nullptr;
    decltype(&cairo_surface_flush) flushSurface = nullptr;
    decltype(&cairo_surface_destroy) destroySurface = nullptr;
};

// Never unloaded, as GLib's type system keeps process-wide state.
const RsvgApi& rsvgApi(const QString& source)
{
    return loadLibraryOnce<RsvgApi>([&] {
        constexpr char name[] = "librsvg-2.so.2";
        RsvgApi api;
        // The chain stops at the first symbol that does not resolve. A failure throws before the
        // table is returned, which is why callers use its pointers without null checks.
        const auto failure = openLibraryFunctions(name, [&api](void* library, QString& missing) {
            return resolveLibrarySymbol(library, "g_memory_input_stream_new_from_data", api.memoryStream, missing)
                   && resolveLibrarySymbol(library, "g_object_unref", api.unref, missing)
                   && resolveLibrarySymbol(library, "g_error_free", api.freeError, missing)
                   && resolveLibrarySymbol(library, "rsvg_handle_new_from_stream_sync", api.newHandle, missing)
                   && resolveLibrarySymbol(library, "rsvg_handle_set_dpi", api.setDpi, missing)
                   && resolveLibrarySymbol(library, "rsvg_handle_get_intrinsic_dimensions",
                                           api.intrinsicDimensions, missing)
                   && resolveLibrarySymbol(library, "rsvg_handle_render_document", api.renderDocument, missing)
                   && resolveLibrarySymbol(library, "cairo_image_surface_create_for_data", api.createSurface, missing)
                   && resolveLibrarySymbol(library, "cairo_create", api.createContext, missing)
                   && resolveLibrarySymbol(library, "cairo_matrix_init", api.initMatrix, missing)
                   && resolveLibrarySymbol(library, "cairo_set_matrix", api.setMatrix, missing)
                   && resolveLibrarySymbol(library, "cairo_destroy", api.destroyContext, missing)
                   && resolveLibrarySymbol(library, "cairo_surface_flush", api.flushSurface, missing)
                   && resolveLibrarySymbol(library, "cairo_surface_destroy", api.destroySurface, missing);
        });
        if (failure) {
            throw FormatError(failure->message(QStringLiteral("SVG needs ") + QLatin1String(name)), source);
        }
        return api;
    });
}

// The class keeps the handle as a void pointer so that its header needs no librsvg types; this is
// the cast back.
RsvgHandle* rsvg(void* handle)
{
    return static_cast<RsvgHandle*>(handle);
}

// A length in pixels at 96 dpi, or none for a percentage (which needs a viewport).
std::optional<double> absolutePixels(const RsvgLength& length)
{
    switch (length.unit) {
    case RSVG_UNIT_PERCENT:
        return std::nullopt;
    case RSVG_UNIT_PX:
        return length.length;
    case RSVG_UNIT_EM:
        // No font is known here, so an em is a fixed 16 pixels and an ex half of that.
        return length.length * 16;
    case RSVG_UNIT_EX:
        return length.length * 8;
    case RSVG_UNIT_IN:
        return length.length * 96;
    case RSVG_UNIT_CM:
        return length.length * 96 / 2.54;
    case RSVG_UNIT_MM:
        return length.length * 96 / 25.4;
    case RSVG_UNIT_PT:
        // For example, 12pt gives 12 * 96 / 72 = 16 pixels.
        return length.length * 96 / 72;
    case RSVG_UNIT_PC:
        return length.length * 16;
    }
    // A unit not listed above counts as none, as a percentage does.
    return std::nullopt;
}

// Two absolute lengths win outright; a single one is completed from the proportions of the
// viewBox. A width of 200 with a viewBox of 100 x 50 gives 200 x 100.
QSizeF intrinsicSize(const RsvgApi& api, RsvgHandle* handle)
{
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength width{};
    RsvgLength height{};
    RsvgRectangle viewBox{};
    api.intrinsicDimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
    // A width of "100%" becomes none here, so such a picture takes its size from the viewBox.
    const std::optional<double> w = hasWidth ? absolutePixels(width) : std::nullopt;
    const std::optional<double> h = hasHeight ? absolutePixels(height) : std::nullopt;
    if (w && h) {
        return {*w, *h};
    }
    // Both sides must be positive because they serve as divisors. Without a usable viewBox each
    // missing side takes its own default, so a width of 200 alone gives 200 x 150.
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
        if (w) {
            return {*w, *w * viewBox.height / viewBox.width};
        }
        if (h) {
            return {*h * viewBox.width / viewBox.height, *h};
        }
        return {viewBox.width, viewBox.height};
    }
    // The size a browser gives a replaced element that states none.
    return {w.value_or(300), h.value_or(150)};
}

} // namespace

// NaN and infinity fail, but zero and negative sides pass; `render` and `paint` treat those as
// empty by themselves.
bool ReaderSvgPicture::isFiniteSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height());
}

std::shared_ptr<ReaderSvgPicture> ReaderSvgPicture::fromMarkup(const QString& markup, const QString& source)
{
    const RsvgApi& api = rsvgApi(source);
    // The stream reads this buffer in place without copying it, so `bytes` must outlive the
    // synchronous parse below.
    const QByteArray bytes = markup.toUtf8();
    GInputStream* stream = api.memoryStream(bytes.constData(), bytes.size(), nullptr);
    GError* error = nullptr;
    // No base file: librsvg then resolves no reference except a data URL.
    RsvgHandle* handle = api.newHandle(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    // The parse has returned, so our reference is dropped here, once for both success and failure.
    api.unref(stream);
    if (!handle) {
        // The text is copied out before the error that owns it is freed.
        const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("Unreadable SVG");
        if (error) {
            api.freeError(error);
        }
        throw FormatError(message, source);
    }
    // The same 96 dpi as in `absolutePixels`, so that physical units inside the drawing agree with
    // the size worked out for it.
    api.setDpi(handle, 96);
    std::shared_ptr<ReaderSvgPicture> picture(new ReaderSvgPicture());
    // The picture owns the handle before the size is checked, so the throw below releases it
    // through the destructor.
    picture->handle_ = handle;
    picture->size_ = intrinsicSize(api, handle);
    if (!isFiniteSize(picture->size_)) {
        throw FormatError(QStringLiteral("SVG has no finite intrinsic size"), source);
    }
    return picture;
}

ReaderSvgPicture::~ReaderSvgPicture()
{
    if (handle_) {
        rsvgApi(QString()).unref(rsvg(handle_)); // loaded: the handle came from it
    }
}

// The caller's image must be premultiplied ARGB32, the layout of cairo's own ARGB32 format, and
// its old contents are lost. The transform takes picture coordinates to image pixels.
void ReaderSvgPicture::renderInto(QImage& image, const QTransform& transform) const
{
    image.fill(Qt::transparent);
    const RsvgApi& api = rsvgApi(QString());
    // The surface borrows the image's pixels, so the image has to stay alive and in place until
    // the surface is destroyed.
    cairo_surface_t* surface = api.createSurface(image.bits(), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
                                                 int(image.bytesPerLine()));
    cairo_t* cr = api.createContext(surface);
    cairo_matrix_t matrix;
    // Cairo takes xx, yx, xy, yy, which is the order m11, m12, m21, m22 of Qt.
    api.initMatrix(&matrix, transform.m11(), transform.m12(), transform.m21(), transform.m22(), transform.dx(),
                   transform.dy());
    api.setMatrix(cr, &matrix);
    // The viewport is the whole picture at its own size; all scaling and cropping is left to the
    // matrix.
    const RsvgRectangle viewport{0, 0, size_.width(), size_.height()};
    GError* error = nullptr;
    // A rendering error leaves what was drawn so far; there is nothing better to show.
    api.renderDocument(rsvg(handle_), cr, &viewport, &error);
    if (error) {
        api.freeError(error);
    }
    api.destroyContext(cr);
    // The flush completes any pending drawing into the image's memory before the surface goes
    // away.
    api.flushSurface(surface);
    api.destroySurface(surface);
}

QImage ReaderSvgPicture::render() const
{
    // A width of 100.2 takes 101 pixels. The cap at 1e9 keeps the conversion to int defined, and
    // even 1e9 x 1e9 x 4 bytes still fits the 64-bit product below.
    const QSize pixels(int(std::min(std::ceil(size_.width()), 1e9)), int(std::min(std::ceil(size_.height()), 1e9)));
    if (pixels.isEmpty() || qint64(pixels.width()) * pixels.height() * 4 > ReaderImageDecoder::kMaxImageBytes) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    renderInto(image, QTransform());
    return image;
}

void ReaderSvgPicture::paint(QPainter& painter, const QRectF& target, const QRectF& source) const
{
    // The source's sides are divisors further down, so empty rectangles have to leave here.
    if (target.isEmpty() || source.isEmpty() || size_.isEmpty()) {
        return;
    }
    const QTransform device = painter.deviceTransform();
    bool invertible = false;
    // The inverse is needed to bring the device's edges back into the painter's coordinates; a
    // transform that flattens everything has none and would show nothing.
    const QTransform fromDevice = device.inverted(&invertible);
    if (!invertible) {
        return;
    }
    // Only the visible part is rasterised, so a zoomed-in picture costs the screen's pixels.
    QRectF visible = target;
    if (painter.hasClipping()) {
        visible &= painter.clipBoundingRect();
    }
    if (const QPaintDevice* paintDevice = painter.device()) {
        const double ratio = paintDevice->devicePixelRatioF();
        // The device's extent in physical pixels is mapped back to painter coordinates. Under a
        // rotation this is a bounding box, so it may take in more than is really visible.
        visible &= fromDevice.mapRect(QRectF(0, 0, paintDevice->width() * ratio, paintDevice->height() * ratio));
    }
    if (visible.isEmpty()) {
        return;
    }
    // The raster covers the visible part of the target at the device's scale. It is
    // kept relative to the target, so scrolling a picture reuses it.
    const double scaleX = std::hypot(device.m11(), device.m12());
    // The length of the transformed axis is the scale, so a rotation alone leaves it at 1.
    const double scaleY = std::hypot(device.m21(), device.m22());
    const QRectF local = visible.translated(-target.topLeft());
    // The small subtraction absorbs rounding noise: 200.0000001 stays 200 pixels and does not
    // become 201.
    QSize pixels(int(std::ceil(local.width() * scaleX - 1e-6)), int(std::ceil(local.height() * scaleY - 1e-6)));
    if (pixels.isEmpty()) {
        return;
    }
    double shrink = 1;
    // Beyond the allocation limit the raster gets coarser instead of failing.
    const double bytes = double(pixels.width()) * pixels.height() * 4;
    if (bytes > ReaderImageDecoder::kMaxImageBytes) {
        // The square root splits the reduction over both sides: at four times the limit each side
        // is halved. A very thin raster still keeps at least one pixel.
        shrink = std::sqrt(ReaderImageDecoder::kMaxImageBytes / bytes);
        pixels = QSize(std::max(1, int(pixels.width() * shrink)), std::max(1, int(pixels.height() * shrink)));
    }
    const QRectF key(local.topLeft(), QSizeF(pixels));
    // Only the target's size is compared, not its position. A picture wholly in view therefore
    // scrolls on the same raster, while one cut by an edge changes its key as the visible part
    // changes.
    if (cached_.isNull() || cachedDevice_ != key || cachedTarget_.size() != target.size() || cachedSource_ != source
        || cachedScale_ != QSizeF(scaleX, scaleY)) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // A failed allocation draws nothing and leaves the earlier raster and its keys untouched.
        if (image.isNull()) {
            return;
        }
        // Picture coordinates to the target's, then to the raster's pixels.
        const QTransform toPixels =
            QTransform::fromTranslate(-source.x(), -source.y())
            * QTransform::fromScale(target.width() / source.width(), target.height() / source.height())
            * QTransform::fromTranslate(-local.x(), -local.y())
            * QTransform::fromScale(pixels.width() / local.width(), pixels.height() / local.height());
        // With a source of 100 x 50 at the origin, a target of 200 x 100, a visible part starting
        // 40 down with size 200 x 60, and 400 x 120 pixels, the picture point (50, 30) goes to
        // (100, 60), then (100, 20), then pixel (200, 40).
        renderInto(image, toPixels);
        cached_ = std::move(image);
        cachedDevice_ = key;
        cachedTarget_ = target;
        cachedSource_ = source;
        cachedScale_ = QSizeF(scaleX, scaleY);
    }
    const QRectF drawn = visible;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The raster is placed in painter coordinates, so the painter's transform brings it back to
    // device size. Smoothing matters when the raster was made coarser or its size rounded up.
    painter.drawImage(drawn, cached_);
    painter.restore();
}
