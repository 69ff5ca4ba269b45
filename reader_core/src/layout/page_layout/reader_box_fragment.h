#pragma once

#include "reader_core/src/layout/page_layout/reader_border.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_border_image/reader_border_image.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QColor>
#include <QHash>
#include <QSizeF>

class QPainterPath;

struct ReaderBoxShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spreadRadius = 0;
    bool operator==(const ReaderBoxShadow&) const = default;
};

// A box decoration: background, border and shadows of one border box. Never hit, never
// selected.
class ReaderBoxFragment : public ReaderPaintFragment {
public:
    struct Box {
        QRectF bounds;
        std::optional<QColor> backgroundColor;
        std::shared_ptr<ReaderGraphic> backgroundGraphic;
        ReaderBorder border;
        std::shared_ptr<const ReaderBorderImage> borderImage;
        QHash<QString, QString> borderStyles;
        std::optional<ReaderCornerRadii> borderRadius;
        std::vector<ReaderBoxShadow> shadows;
        std::optional<QSizeF> backgroundSize;
        QPointF backgroundAlignment;
        QString backgroundRepeat = QStringLiteral("repeat");
    };

    explicit ReaderBoxFragment(Box box);
    // Many boxes of one decoration (a big table's cells) share its values; `shared`'s own
    // bounds are not these.
    ReaderBoxFragment(std::shared_ptr<const Box> shared, const QRectF& bounds);
    // The decoration's values; where the box lies is bounds(), not box().bounds.
    const Box& box() const { return *box_; }
    const std::shared_ptr<const Box>& sharedBox() const { return box_; }

    // Shadows, background colour, tiled background image, then the border image or the
    // border with its dotted, dashed and rounded sides.
    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF) const override { return std::nullopt; }
    QRectF bounds() const override { return bounds_; }
    QList<QRectF> selection(const SourceRange&) const override { return {}; }
    std::optional<SourceRange> source() const override { return std::nullopt; }

private:
    void paintBackgroundGraphic(QPainter& canvas, const QPainterPath& shape) const;
    // A rounded border side by side, each inside its own share of the box.
    void paintRoundedBorder(QPainter& canvas, const ReaderCornerRadii& radii, const ReaderBorder& border) const;
    // One dotted or dashed line along the whole rounded box.
    void paintRoundedPattern(QPainter& canvas, const ReaderCornerRadii& radii, const ReaderBorderSide& side,
                             const QString& keyword) const;
    void paintStraightPatterns(QPainter& canvas, const ReaderBorder& border) const;

    std::shared_ptr<const Box> box_;
    QRectF bounds_;
};
