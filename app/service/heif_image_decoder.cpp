#include "app/service/heif_image_decoder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QFileInfo>

#include <libheif/heif.h>

#include <memory>

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok) {
        throw FormatError(QStringLiteral("HEIF picture does not decode: ") + QString::fromUtf8(error.message));
    }
}

} // namespace

bool HeifImageDecoder::isHeifBytes(const QByteArray& bytes)
{
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") {
        return false;
    }
    static const QByteArrayList brands = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
    return brands.contains(bytes.mid(8, 4));
}

bool HeifImageDecoder::isHeifPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
}

QImage HeifImageDecoder::decode(const QByteArray& bytes, int targetWidth)
{
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        throw FormatError(QStringLiteral("HEIF picture does not decode: out of memory"));
    }
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), static_cast<size_t>(bytes.size()),
                                                     nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    const QSize size(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    ReaderImageDecoder::checkDecodeSize(size);

    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr));
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4) {
        throw FormatError(QStringLiteral("HEIF picture does not decode: no pixels"));
    }
    // A deep copy: the plane belongs to the libheif image freed on return.
    QImage decoded = QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    if (targetWidth > 0 && targetWidth < decoded.width()) {
        decoded = decoded.scaledToWidth(targetWidth, Qt::SmoothTransformation);
    }
    return decoded;
}
