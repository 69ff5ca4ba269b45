#pragma once

#include "app/model/page_trim_bounds.h"
#include "app/model/reader_image_effects.h"
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "app/model/box_fit.h"
#include "app/user_widget/resampled_image.h"

#include "app/user_widget/read_widget/reader_page_image_box.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class ReaderImageAnimation;
struct BubbleDetectionResult;

// One page of an image reader: a picture file decoded at a width through the shared
// decoded-image cache, drawn whole or as its left or right half with the reader's fit.
// Changing the source keeps the old picture on screen until the new one has decoded (a page
// turn never blanks the page), unless the caller asks for the loading spinner instead. An
// animated GIF or WebP page plays once its first frame shows, while the page is visible.
class ComicPageImage : public QWidget, public ReaderPageImageBox {
    Q_OBJECT
public:
    enum class Half { whole, left, right };
    struct Source {
        QString path;
        int decodeWidth = 0;
        Half half = Half::whole;
        bool operator==(const Source&) const = default;
    };

    explicit ComicPageImage(QWidget* parent = nullptr);

    void setSource(const Source& source, bool keepPrevious = true);
    // A transparent page (the blank first page of a spread).
    void setBlank();
    // A page that failed loads again (its bytes are there now); any other is left alone.
    void retryIfFailed();
    void setFit(BoxFit fit);
    void setAlignment(BoxAlignment alignment);
    // The smooth filter: once resampled, the filtered copy is drawn in place of the plain
    // decode (the path is the source's own).
    void setResampling(ResampledImage::Config config);
    // Edge trimming: the fractions of the shown picture (or half) left out on each side.
    void setTrim(TrimRect trim);
    const TrimRect& trim() const { return trim_; }
    // The reader's virtual page shown here, for the reader's own bookkeeping; -1 for none.
    int virtualPage() const { return virtualPage_; }
    void setVirtualPage(int page) { virtualPage_ = page; }
    ResampledImage* resampler() const { return resampler_; }
    // The reader's image effects, drawn over the picture (and its enhanced copy).
    void setEffects(ReaderImageEffects effects);
    const ReaderImageEffects& effects() const { return effects_; }
    // Draws a rendering of this page into `target` through the effects.
    void paintThroughEffects(QPainter& painter, const QRectF& target, const QImage& image, const QRectF& source,
                             ReaderRawImage::EffectCache& cache) const;
    // The decoded picture and the part of it drawn into pictureRect(), in its pixels.
    const QImage& picture() const { return image_; }
    QRectF pictureSource() const;

    // Bubble zoom: the detected bubbles of the page under its key; answers for an older
    // key (a late detection) are dropped by the caller comparing `bubbleKey`.
    QString bubbleKey;
    int bubbleGeneration = -1;
    std::shared_ptr<const BubbleDetectionResult> bubbleResult;

    const Source& source() const { return source_; }
    bool isBlank() const { return blank_; }
    // The current source is on screen (or failed and shows its error).
    bool isReady() const { return ready_; }
    const QString& errorText() const { return error_; }
    // Where the picture is drawn, in widget coordinates; empty while nothing shows.
    QRectF pictureRect() const;
    // The part of a picture of `size` that is shown (the half, less the trim): another
    // rendering of the same page, such as its enhanced copy, is drawn through it.
    QRectF shownPart(QSize size) const { return halfOf(size); }
    // The player of an animated page; null for a still one.
    ReaderImageAnimation* animation() const { return animation_; }

    QImage pageImage() const override { return blank_ ? QImage() : image_; }
    QRectF pageImageSource() const override;
    QRectF pageImageTarget() const override;

signals:
    void ready();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void shown();
    void stopAnimation();
    QRectF sourceRect() const;
    QRectF halfOf(QSize size) const;
    QRectF untrimmedHalf(QSize size) const;

    Source source_;
    QImage image_;
    Half shownHalf_ = Half::whole;
    BoxFit fit_ = BoxFit::contain;
    BoxAlignment alignment_;
    bool blank_ = true;
    bool ready_ = true;
    QString error_;
    bool stopped_ = false; // its read was dropped; it loads again when asked
    quint64 generation_ = 0;
    QWidget* spinner_ = nullptr;
    ReaderImageAnimation* animation_ = nullptr;
    ResampledImage* resampler_ = nullptr;
    TrimRect trim_;
    int virtualPage_ = -1;
    ReaderImageEffects effects_;
    ReaderRawImage::EffectCache effectCache_;
};
