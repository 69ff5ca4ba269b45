/*
 * Opens the document on the shared engine, renders page 0 at a size worked out from its record,
 * and encodes the image. Once the open has succeeded, the document is disposed of whether or not
 * the render throws.
 */
#include "app/service/pdf/pdf_cover_renderer.h"

#include "app/service/pdf/qt_pdf_engine.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

QByteArray encodeJpeg100(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", 100);
    return bytes;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> PdfCoverRenderer::render(QString path, QString password, int width, int maxHeight)
{
    const std::shared_ptr<QtPdfEngine> engine = QtPdfEngine::shared();
    std::optional<QString> given;
    if (!password.isEmpty()) {
        given = password;
    }
    // The call is made before the await: g++ 12 destroys the temporaries of a co_await
    // expression (the braced source, the argument copies) twice.
    const SharedFuture<PdfEngineDocument> opening = engine->open(PdfEngineSource{path, 0, nullptr}, given, false);
    const PdfEngineDocument document = co_await opening;
    std::optional<QImage> image;
    // co_await is not allowed inside a catch handler, so the exception is kept until the document
    // is disposed of, then thrown on.
    std::exception_ptr failure;
    try {
        const QSizeF page = document.loadedPageSizes.empty() ? QSizeF() : document.loadedPageSizes.front();
        if (document.pageCount > 0 && page.width() > 0 && page.height() > 0) {
            const double height = page.height() * width / page.width();
            // A 600 x 800 page at width 300 gets height 400; with maxHeight 350 it is squeezed to
            // 350, not cropped. maxHeight must be at least 1, because std::clamp needs its bounds
            // in order.
            const QSize size(width, static_cast<int>(std::clamp(std::round(height), 1.0, double(maxHeight))));
            image = co_await engine->render(document.id, 0, size, QRect(QPoint(0, 0), size), PdfJobPriority::document).image;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await engine->dispose(document.id);
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::optional<QByteArray> cover;
    if (image && !image->isNull()) {
        cover = encodeJpeg100(*image);
    }
    co_return cover;
}
