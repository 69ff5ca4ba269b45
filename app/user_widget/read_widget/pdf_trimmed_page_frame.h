#pragma once

#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/model/box_fit.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

// One PDF page, or one half of a split page, with its trimmed margins cut away: the frame
// has the shape of the shown part (its size hint is that part's size in points) and draws
// the whole page larger, placed so that exactly the other half and the margins fall
// outside it. A page frame (`PhysicalPixelPageBounds`) around it fits that shape into the
// page's area. It follows the controller's trim of what it shows as the margin detection
// finds it; a half takes the trim of its own half of the page's detection.
class PdfTrimmedPageFrame : public QWidget {
    Q_OBJECT
public:
    struct Placement {
        QRectF clip;    // in the area
        QRectF content; // in the clip box
    };
    // The part of the page shown, in fractions of the page: the whole page or the half
    // (true = left), less its trim, each fraction taken within 0..0.4 of the part.
    static QRectF shownRegion(const TrimRect& trim, std::optional<bool> leftHalf = std::nullopt);
    // Where the shown part of a page of this size goes in an area by `fit` (centred), and
    // the whole page around it.
    static Placement place(QSizeF area, QSizeF page, const TrimRect& trim, std::optional<bool> leftHalf = std::nullopt,
                           BoxFit fit = BoxFit::contain);

    // A half of a split page, or a page while edge trimming is on.
    static bool cutsPage(const PdfReadPageController& controller, int virtualPage);
    // Whether the reading page shows the page in a frame: it is cut, or it does not fit
    // its area by contain. Content in a frame fills the box it is given.
    static bool framesPage(const PdfReadPageController& controller, int virtualPage);
    // The content, sized to the page's reading size, cut to its half and its trim, in a
    // page frame that fits it by `fit`.
    static QWidget* framed(PdfReadPageController* controller, int virtualPage, QWidget* content, BoxFit fit);

    PdfTrimmedPageFrame(PdfReadPageController* controller, int virtualPage, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The box the trimmed page shows in, in the frame: all of it.
    QRect clipRect() const { return rect(); }
    const TrimRect& trim() const { return trim_; }
    // The half shown (true = left), none for a whole page.
    std::optional<bool> half() const { return half_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void relayout();
    QSizeF pageSize() const;

    QPointer<PdfReadPageController> controller_;
    int virtualPage_;
    QWidget* content_;
    TrimRect trim_;
    std::optional<bool> half_;
};
