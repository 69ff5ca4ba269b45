#pragma once

#include <QObject>
#include <QPointF>

// The zoom of a page: a content point p shows at scale × p + translation. The scale is
// uniform and at least 1 once constrained.
struct ZoomMatrix {
    double scale = 1.0;
    QPointF translation;

    bool operator==(const ZoomMatrix&) const = default;
    bool isIdentity() const { return scale == 1.0 && translation.isNull(); }
    QPointF map(QPointF p) const { return p * scale + translation; }
    // The matrix at `scale` that keeps the content point under `focal` where it is.
    ZoomMatrix scaledAround(QPointF focal, double newScale) const;
    static ZoomMatrix lerp(const ZoomMatrix& a, const ZoomMatrix& b, double t);
};

// The notifier of the zoom matrix shared by a zoomable page and its zoom canvas.
class ZoomTransformation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const ZoomMatrix& value() const { return value_; }
    void setValue(const ZoomMatrix& value);

signals:
    void changed();

private:
    ZoomMatrix value_;
};
