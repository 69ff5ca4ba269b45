/*
 * Recognises HEIF pictures by brand or file suffix and decodes their primary picture to an RGBA
 * QImage through libheif functions looked up at run time. Decoding goes from context to image
 * handle to decoded image, each held by a unique_ptr whose deleter calls back into the same
 * function table. A libheif error leaves as FormatError, and what was acquired by then is released
 * on the way out. The two recognition tests do not need the library.
 */
#include "app/service/heif_image_decoder.h"

#include "platform/library_symbol.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QFileInfo>

#include <libheif/heif.h>

#include <memory>

namespace {

// libheif and its codecs (libde265, x265...) are loaded on the first HEIF picture: mapped
// and initialised at every start they cost about a third of a start that does no work.
struct HeifApi {
    // The types come from the libheif header, so calls through these pointers are checked against
    // the declared signatures. The pointers are null until the lookup in heifApi fills them.
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_memory_without_copy) readFromMemory = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryHandle = nullptr;
    decltype(&heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
};

const HeifApi& heifApi()
{
    return loadLibraryOnce<HeifApi>([] {
        constexpr char name[] = "libheif.so.1";
        HeifApi api;
        const auto failure = openLibraryFunctions(name, [&api](void* library, QString& missing) {
            // The chain stops at the first lookup that fails and is true only when every one
            // succeeded. A function added to HeifApi needs its own line here, or its pointer stays
            // null.
            return resolveLibrarySymbol(library, "heif_context_alloc", api.contextAlloc, missing)
                   && resolveLibrarySymbol(library, "heif_context_free", api.contextFree, missing)
                   && resolveLibrarySymbol(library, "heif_context_read_from_memory_without_copy", api.readFromMemory,
                                           missing)
                   && resolveLibrarySymbol(library, "heif_context_get_primary_image_handle", api.primaryHandle, missing)
                   && resolveLibrarySymbol(library, "heif_image_handle_get_width", api.handleWidth, missing)
                   && resolveLibrarySymbol(library, "heif_image_handle_get_height", api.handleHeight, missing)
                   && resolveLibrarySymbol(library, "heif_image_handle_release", api.handleRelease, missing)
                   && resolveLibrarySymbol(library, "heif_decode_image", api.decodeImage, missing)
                   && resolveLibrarySymbol(library, "heif_image_get_plane_readonly", api.planeReadonly, missing)
                   && resolveLibrarySymbol(library, "heif_image_get_width", api.imageWidth, missing)
                   && resolveLibrarySymbol(library, "heif_image_get_height", api.imageHeight, missing)
                   && resolveLibrarySymbol(library, "heif_image_release", api.imageRelease, missing);
        });
        if (failure) {
            throw FormatError(failure->message(QStringLiteral("HEIF pictures need ") + QLatin1String(name)));
        }
        return api;
    });
}

struct ContextFree {
    void operator()(heif_context* context) const { heifApi().contextFree(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heifApi().handleRelease(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heifApi().imageRelease(image); }
};

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok) {
        // The message is copied into a QString before unwinding starts, while the libheif objects
        // are still alive.
        throw FormatError(QStringLiteral("HEIF picture does not decode: ") + QString::fromUtf8(error.message));
    }
}

} // namespace

bool HeifImageDecoder::isHeifBytes(const QByteArray& bytes)
{
    // The major brand fills bytes 8 to 11, so at least 12 bytes are needed. Compatible brands
    // further on are not looked at.
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") {
        return false;
    }
    static const QByteArrayList brands = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
    return brands.contains(bytes.mid(8, 4));
}

bool HeifImageDecoder::isHeifPath(const QString& path)
{
    // Only the part after the last dot counts, in any letter case: "a.b.HEIC" gives "heic". The
    // file is not opened.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
}

QImage HeifImageDecoder::decode(const QByteArray& bytes, int targetWidth)
{
    const HeifApi& api = heifApi();
    // Declared first and so destroyed last, after the handle and the image taken from it.
    std::unique_ptr<heif_context, ContextFree> context(api.contextAlloc());
    if (!context) {
        throw FormatError(QStringLiteral("HEIF picture does not decode: out of memory"));
    }
    // libheif keeps pointing into `bytes` from here on, so the array must stay alive and unchanged
    // until the context is freed.
    check(api.readFromMemory(context.get(), bytes.constData(), static_cast<size_t>(bytes.size()), nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(api.primaryHandle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    const QSize size(api.handleWidth(handle.get()), api.handleHeight(handle.get()));
    ReaderImageDecoder::checkDecodeSize(size);

    heif_image* rawImage = nullptr;
    check(api.decodeImage(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr));
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    int stride = 0;
    const uint8_t* plane = api.planeReadonly(image.get(), heif_channel_interleaved, &stride);
    const int width = api.imageWidth(image.get(), heif_channel_interleaved);
    const int height = api.imageHeight(image.get(), heif_channel_interleaved);
    // A row may be padded but not shorter than 4 bytes per pixel: at width 100 a stride of 416
    // passes and 399 fails.
    if (!plane || width <= 0 || height <= 0 || stride < width * 4) {
        throw FormatError(QStringLiteral("HEIF picture does not decode: no pixels"));
    }
    // A deep copy: the plane belongs to the libheif image freed on return.
    QImage decoded = QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    // This only shrinks, keeping the aspect ratio: 4000 by 3000 with target 1000 becomes 1000 by
    // 750, while a target of 0 or 5000 leaves the size alone.
    if (targetWidth > 0 && targetWidth < decoded.width()) {
        decoded = decoded.scaledToWidth(targetWidth, Qt::SmoothTransformation);
    }
    return decoded;
}
