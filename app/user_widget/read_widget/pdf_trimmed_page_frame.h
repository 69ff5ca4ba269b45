#pragma once

#include "app/page_controller/pdf_read_page_controller.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

// One PDF page with its trimmed margins cut away: the page is drawn larger, placed so that
// exactly the margins fall outside a box of the trimmed page's shape, and clipped to that
// box, which is fitted into the frame. It follows the controller's trim of the page as the
// margin detection finds it; with no trim it shows the whole page.
class PdfTrimmedPageFrame : public QWidget {
    Q_OBJECT
public:
    struct Placement {
        QRectF clip;    // in the frame
        QRectF content; // in the clip box
    };
    // Where a page of this size goes in an area, its trim fractions each taken within 0..0.4.
    static Placement place(QSizeF area, QSizeF page, const TrimRect& trim);

    PdfTrimmedPageFrame(PdfReadPageController* controller, int virtualPage, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The box the trimmed page shows in, in the frame.
    QRect clipRect() const;
    const TrimRect& trim() const { return trim_; }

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
};
