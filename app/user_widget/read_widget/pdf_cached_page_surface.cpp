/*
 * Draws one page image in a box of the page's shape and shows a fallback widget while the image is
 * null. Painting and pageImageTarget both use pageBox, so the reported rectangle is the one drawn
 * in.
 */
#include "app/user_widget/read_widget/pdf_cached_page_surface.h"

#include "app/service/main_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "platform/preferences_store.h"

#include <QPainter>

PdfCachedPageSurface::PdfCachedPageSurface(PdfReadPageController* controller, int virtualPage, QImage image, QWidget* fallback,
                                           QWidget* parent)
    : QWidget(parent), controller_(controller), virtualPage_(virtualPage), fallback_(fallback)
{
    if (fallback_) {
        // Setting a parent hides a widget, so setImage has to run after this to show the fallback
        // again.
        fallback_->setParent(this);
    }
    setImage(std::move(image));
}

void PdfCachedPageSurface::setImage(QImage image)
{
    // Our own reference: the pixels stay whatever the cache does with its handle.
    image_ = std::move(image);
    if (fallback_) {
        fallback_->setVisible(image_.isNull());
    }
    update();
}

void PdfCachedPageSurface::setFillsBox(bool fills)
{
    fillsBox_ = fills;
    update();
}

QRectF PdfCachedPageSurface::pageBox() const
{
    if (fillsBox_) {
        return rect();
    }
    // Used when the controller is gone or gives an empty page size.
    double ratio = 0.707;
    if (controller_) {
        const QSizeF size = controller_->getReadingPageSize(virtualPage_);
        if (size.width() > 0 && size.height() > 0) {
            ratio = size.width() / size.height();
        }
    }
    // Only the ratio matters here: 0.5 in an 800 by 600 widget gives a box of 300 by 600 at x 250.
    const QSizeF box = QSizeF(ratio * 1000, 1000).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box};
}

void PdfCachedPageSurface::resizeEvent(QResizeEvent*)
{
    if (fallback_) {
        fallback_->setGeometry(rect());
    }
}

void PdfCachedPageSurface::paintEvent(QPaintEvent*)
{
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    // Without loaded preferences the option counts as off.
    const bool original = MainController::hasCachedPrefs()
                          && MainController::cachedPrefs().value(QStringLiteral("pdfComicOriginalImage")).toString() == QLatin1String("true");
    ReaderRawImage::paintImage(painter, pageBox(), image_, 1.0, BoxFit::fill, BoxAlignment(), !original, false,
                               controller_ ? controller_->settings().imageEffects : ReaderImageEffects(), effectCache_);
}
