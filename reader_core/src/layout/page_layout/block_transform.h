#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/layout/reader/reader_text_style.h"

#include <QMatrix4x4>
#include <QRectF>

#include <cstddef>
#include <optional>

namespace detail {

class LayoutBuilder;

// A CSS transform of a finished block, applied per column slice about the slice's own
// origin, so it moves everything the element produced: content, decoration and
// positioned boxes.
class BlockTransform {
public:
    // The matrix of a transform value over a reference box; none when a function or an
    // argument is not supported.
    static std::optional<QMatrix4x4> parse(const QString& value, const CssEnvironment& environment, double em,
                                           QSizeF box);
    // The transform origin within the box.
    static QPointF origin(const std::optional<QString>& value, const CssEnvironment& environment, double em, QSizeF box);
    // An angle in radians: "deg", "turn" or radians; 0 when it is no number.
    static double angle(QString text);

    // Rewrites the element's fragments from its start (page, column, fragment count and
    // flow top) to the builder's current position.
    static void apply(LayoutBuilder& builder, const CssComputedStyle& style, const ReaderTextStyle& textStyle,
                      size_t startPage, int startColumn, size_t startCount, double startY);
};

} // namespace detail
