#pragma once

#include "app/user_widget/read_widget/reader_raw_image.h"

#include "app/user_widget/read_widget/reader_page_image_box.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class EnhancedPageState;
class PdfReadPageController;
class PhysicalPixelPageCornerOverlay;
class PhysicalPixelPageLoadingIndicator;

// Shows one virtual page of the PDF reader: from the first frame the best image already
// rendered (the full-width render, else the quick render at width 400), then the render
// at the full width of the page on the screen. Images are copies of the render cache's,
// so the cache may let its own go at any time. A new full width (resize, zoom) renders
// again while the old image stays shown.
class PdfPageRenderer : public QWidget, public ReaderPageImageBox {
    Q_OBJECT
public:
    static constexpr int previewWidth = 400;

    struct Config {
        int virtualPage = 0;
        bool isSplit = false;
        // 1 up to 1.05x zoom, else the zoom rounded up, 2..5.
        int zoomScale = 1;
        bool fillPageBounds = false;
        // The logical width the reading page gives its pages; the widget's own when none.
        std::optional<int> viewportWidth;
    };

    PdfPageRenderer(PdfReadPageController* controller, Config config, QWidget* parent = nullptr);
    ~PdfPageRenderer() override;

    const Config& config() const { return config_; }
    void setZoomScale(int zoomScale);
    void setViewportWidth(int width);
    double calcFullWidth() const;

    bool isLoadingPage() const { return loading_; }
    const QImage& previewImage() const { return previewImage_; }
    // The picture as it is painted; none while loading.
    QImage pageImage() const override;
    QRectF pageImageTarget() const override { return imageBox(); }
    const QImage& fullImage() const { return fullImage_; }
    // The smooth filter's copy of the full render, drawn in its place; null while none.
    const QImage& smoothImage() const { return smoothImage_; }
    // The enhanced copy while enhancement is on; null otherwise.
    EnhancedPageState* enhancement() const { return enhancement_; }
    // The badge in the page's top-right corner, shown while the enhanced copy is made.
    QWidget* enhancementBadge() const;
    std::optional<double> fullWidth() const { return fullWidth_; }
    int renderRequests() const { return renderRequests_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void trySyncCacheLoad();
    void trySyncFullCacheLoad();
    void scheduleBuild();
    void followUp();
    QCoro::Task<> startRender();
    void showFullImage(QImage image, double width);
    void triggerSmooth(double width);
    QCoro::Task<> processSmooth(int width, QString key, quint64 generation);
    // Enhancement at the full width: the cached copy at once, else a request after the
    // start delay while the page is active; off drops the copy.
    void triggerWaifu2x(double width);
    const QImage* enhancedImage() const;
    QRectF imageBox() const;

    QPointer<PdfReadPageController> controller_;
    Config config_;
    QImage previewImage_;
    QImage fullImage_;
    std::optional<double> fullWidth_;
    bool loading_ = true;
    bool rendering_ = false;
    bool buildScheduled_ = false;
    int renderRequests_ = 0;
    QImage smoothImage_;
    QTimer* smoothTimer_ = nullptr;
    quint64 smoothGeneration_ = 0;
    bool smoothing_ = false;
    PhysicalPixelPageLoadingIndicator* indicator_ = nullptr;
    EnhancedPageState* enhancement_ = nullptr;
    double enhanceWidth_ = 0;
    QString lastPreloadKey_;
    PhysicalPixelPageCornerOverlay* overlay_ = nullptr;
    ReaderRawImage::EffectCache effectCache_;
};
