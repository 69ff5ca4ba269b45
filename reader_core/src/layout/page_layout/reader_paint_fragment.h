#pragma once

#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

// One immutable piece of a laid-out page. Each lives in its parent's coordinate space;
// the fragments of a page live in page space. Painting leaves the canvas as it found it.
class ReaderPaintFragment {
public:
    virtual ~ReaderPaintFragment() = default;

    virtual void paint(QPainter& canvas) const = 0;
    virtual std::optional<ReaderHit> hit(QPointF point) const = 0;
    virtual QRectF bounds() const = 0;
    virtual QList<QRectF> selection(const SourceRange& range) const = 0;
    virtual std::optional<SourceRange> source() const = 0;
};

using ReaderPaintFragmentPtr = std::shared_ptr<const ReaderPaintFragment>;

// From the smallest start to the largest end of the fragments that have a source.
std::optional<SourceRange> fragmentRange(const std::vector<ReaderPaintFragmentPtr>& fragments);
// The half-open containment of the fragments' geometry: left <= x < right, top <= y < bottom.
bool fragmentContains(const QRectF& rect, QPointF point);
bool fragmentRectEmpty(const QRectF& rect);
