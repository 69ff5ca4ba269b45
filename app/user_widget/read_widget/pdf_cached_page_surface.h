#pragma once

#include "app/user_widget/read_widget/reader_raw_image.h"

#include "app/user_widget/read_widget/reader_page_image_box.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class PdfReadPageController;

// A still of one virtual page for the page-curl view to turn: a rendered image taken from
// the render cache, drawn in a box of the page's shape with the reader's image effects.
// The surface holds its own copy, so the cache may let its image go meanwhile; without an
// image it shows the live renderer it was given.
class PdfCachedPageSurface : public QWidget, public ReaderPageImageBox {
    Q_OBJECT
public:
    PdfCachedPageSurface(PdfReadPageController* controller, int virtualPage, QImage image, QWidget* fallback,
                         QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    QImage pageImage() const override { return image_; }
    QRectF pageImageTarget() const override { return pageBox(); }
    QWidget* fallback() const { return fallback_; }
    void setImage(QImage image);
    // Inside a page frame the surface already has the shape the page shows in: the image
    // fills it.
    void setFillsBox(bool fills);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF pageBox() const;

    QPointer<PdfReadPageController> controller_;
    int virtualPage_;
    QImage image_;
    QWidget* fallback_;
    bool fillsBox_ = false;
    ReaderRawImage::EffectCache effectCache_;
};
