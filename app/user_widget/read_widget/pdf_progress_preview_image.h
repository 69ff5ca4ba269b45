#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PdfCachedPageSurface;
class PdfReadPageController;
class PhysicalPixelPageLoadingIndicator;

// One page of the preview strip over the progress slider: the quick render at width 400
// from the render cache when there is one, else (when it may) a render of its own. Only
// the newest request counts; the image shown is the view's own copy, so the cache may let
// its image go at any time. A half or a trimmed page is framed as the reading page frames
// it, fitted by contain.
class PdfProgressPreviewImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewWidth = 400;

    PdfProgressPreviewImage(PdfReadPageController* controller, int virtualPage, bool mayRender, QWidget* parent = nullptr);

    int virtualPage() const { return page_; }
    const QImage& image() const { return image_; }
    // A render may start once it is allowed (a remote book waits for the slider to rest).
    void setMayRender(bool mayRender);

    // What shows the image (none before it has one).
    QWidget* shown() const { return shown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool requireSize() const;
    void takeCached();
    void hold(QImage image);
    QCoro::Task<> load();

    QPointer<PdfReadPageController> controller_;
    int page_;
    bool mayRender_;
    int generation_ = 0;
    QImage image_;
    PhysicalPixelPageLoadingIndicator* indicator_ = nullptr;
    PdfCachedPageSurface* surface_ = nullptr;
    QWidget* shown_ = nullptr;
};
