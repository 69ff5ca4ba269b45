/*
 * Carries the result of a hit test from the fragment that was struck back to the caller. The
 * constructor takes what the fragment knows; the tap offset starts unset and is added afterwards
 * through a changed copy.
 */
#pragma once

#include "reader_core/src/document/source_point.h"

#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

class ReaderGraphic;

// What lies under a point of a page: the document position, and the link, image or
// footnote image there. Immutable.
class ReaderHit {
public:
    explicit ReaderHit(SourcePoint point, std::optional<QString> href = std::nullopt,
                       std::shared_ptr<ReaderGraphic> graphic = {}, const ReaderNode* footnoteNode = nullptr)
        : point_(point), href_(std::move(href)), graphic_(std::move(graphic)), footnoteNode_(footnoteNode)
    {
    }

    const SourcePoint& point() const { return point_; }
    const std::optional<QString>& href() const { return href_; }
    const std::shared_ptr<ReaderGraphic>& graphic() const { return graphic_; }
    const std::optional<QPointF>& tapOffset() const { return tapOffset_; }
    const ReaderNode* footnoteNode() const { return footnoteNode_; }

    // The hit it is called on keeps its own offset, and the copy shares the same graphic.
    ReaderHit withTapOffset(QPointF offset) const
    {
        ReaderHit copy = *this;
        copy.tapOffset_ = offset;
        return copy;
    }

private:
    SourcePoint point_;
    std::optional<QString> href_;
    std::shared_ptr<ReaderGraphic> graphic_;
    std::optional<QPointF> tapOffset_;
    // Not owned: the node has to outlive the hit, unlike the graphic, which the hit keeps alive.
    const ReaderNode* footnoteNode_;
};
