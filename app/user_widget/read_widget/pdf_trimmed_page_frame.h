#pragma once

#include "app/page_controller/pdf_read_page_controller.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

// One PDF page, or one half of a split page, with its trimmed margins cut away: the whole
// page is drawn larger, placed so that exactly the other half and the margins fall outside
// a box of the shown part's shape, and clipped to that box, which is fitted into the frame.
// It follows the controller's trim of what it shows as the margin detection finds it; a
// half takes the trim of its own half of the page's detection.
class PdfTrimmedPageFrame : public QWidget {
    Q_OBJECT
public:
    struct Placement {
        QRectF clip;    // in the frame
        QRectF content; // in the clip box
    };
    // The part of the page shown, in fractions of the page: the whole page or the half
    // (true = left), less its trim, each fraction taken within 0..0.4 of the part.
    static QRectF shownRegion(const TrimRect& trim, std::optional<bool> leftHalf = std::nullopt);
    // Where a page of this size goes in an area.
    static Placement place(QSizeF area, QSizeF page, const TrimRect& trim, std::optional<bool> leftHalf = std::nullopt);

    PdfTrimmedPageFrame(PdfReadPageController* controller, int virtualPage, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The box the trimmed page shows in, in the frame.
    QRect clipRect() const;
    const TrimRect& trim() const { return trim_; }
    // The half shown (true = left), none for a whole page.
    std::optional<bool> half() const { return half_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void relayout();

    QPointer<PdfReadPageController> controller_;
    int virtualPage_;
    QWidget* clip_;
    QWidget* content_;
    TrimRect trim_;
    std::optional<bool> half_;
};
