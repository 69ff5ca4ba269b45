#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>

// Up to five covers fanned out: the first in front, the others alternately to its left
// and right, each pair further back a little smaller.
class StackedImagePreview : public QWidget {
public:
    static constexpr double frontWidth = 150;
    static constexpr double frontHeight = 200;
    static constexpr double sideStep = 45;

    explicit StackedImagePreview(QStringList paths, QWidget* parent = nullptr);

    // The unscaled box for `n` covers (of the first five).
    static QSizeF boxSize(int n);
    // Cover j's rectangle in the unscaled box.
    static QRectF coverRect(int j, int n);

    QSize sizeHint() const override;
    const QStringList& paths() const { return paths_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList paths_;
    QList<QImage> images_;
};
