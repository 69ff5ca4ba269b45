#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QColor>
#include <QHash>
#include <QSizeF>

// One side of a border: none or solid, with its colour and width.
struct ReaderBorderSide {
    QColor color;
    double width = 0;
    bool solid = false;
};

struct ReaderBoxShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spreadRadius = 0;
};

// A box decoration: background, border and shadows of one border box. Never hit, never
// selected.
class ReaderBoxFragment : public ReaderPaintFragment {
public:
    struct Box {
        QRectF bounds;
        std::optional<QColor> backgroundColor;
        std::shared_ptr<ReaderGraphic> backgroundGraphic;
        ReaderBorderSide top, right, bottom, left;
        QHash<QString, QString> borderStyles;
        std::optional<ReaderCornerRadii> borderRadius;
        std::vector<ReaderBoxShadow> shadows;
        std::optional<QSizeF> backgroundSize;
        QPointF backgroundAlignment;
        QString backgroundRepeat = QStringLiteral("repeat");
    };

    explicit ReaderBoxFragment(Box box) : box_(std::move(box)) {}
    const Box& box() const { return box_; }

    // The plain fill and solid square borders; images, radii and shadows are painted by
    // the box painter.
    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF) const override { return std::nullopt; }
    QRectF bounds() const override { return box_.bounds; }
    QList<QRectF> selection(const SourceRange&) const override { return {}; }
    std::optional<SourceRange> source() const override { return std::nullopt; }

private:
    Box box_;
};
