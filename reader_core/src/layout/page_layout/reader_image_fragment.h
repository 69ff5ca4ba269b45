/*
 * Keeps everything about one placed image in a single value fixed at construction, from which
 * painting, hit testing, selection and the source range are all answered.
 */
#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

// One image, fitted inside its rectangle; upright against the page's turn when rotated.
class ReaderImageFragment : public ReaderPaintFragment {
public:
    struct Image {
        std::shared_ptr<ReaderGraphic> graphic;
        QRectF bounds;
        SourceRange source;
        std::optional<QString> href;
        // Not owned; it is passed on unchanged in the hit.
        const ReaderNode* footnoteNode = nullptr;
        bool rotated = false;
        // Read only when rotated is set; it chooses between swapping the axes and a quarter turn
        // back.
        bool leftToRight = false;
        std::optional<ReaderCornerRadii> cornerRadius;
    };

    // The graphic must not be null, since painting calls it without a check.
    explicit ReaderImageFragment(Image image) : image_(std::move(image)) {}
    const Image& image() const { return image_; }

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override;
    QRectF bounds() const override { return image_.bounds; }
    QList<QRectF> selection(const SourceRange& range) const override;
    std::optional<SourceRange> source() const override { return image_.source; }

private:
    Image image_;
};
