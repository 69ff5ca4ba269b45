#pragma once

#include <QImage>
#include <QRectF>

// A widget of a reader's page view that draws one decoded page image: what it draws and
// where, for the colour picked from the page. The picture is `pageImage()`'s
// `pageImageSource()` part drawn into `pageImageTarget()` (widget coordinates).
class ReaderPageImageBox {
public:
    virtual ~ReaderPageImageBox() = default;
    virtual QImage pageImage() const = 0;
    virtual QRectF pageImageSource() const { return QRectF(QPointF(0, 0), QSizeF(pageImage().size())); }
    virtual QRectF pageImageTarget() const = 0;
};
