#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

// A soft field of the books' colours: squares of one cell each, their colour running
// along sin and cos waves across the field. The series header blurs it behind itself.
class ColorBlendBackground : public QWidget {
public:
    static constexpr int defaultCellSize = 20;

    explicit ColorBlendBackground(QList<QColor> colors, int cellSize = defaultCellSize, double blur = 0,
                                  int overscan = 0, QWidget* parent = nullptr);

    // Grey for none; the first colour for one or t ≤ 0; the last for t ≥ 1; else a blend
    // of the two colours around t × (m − 1).
    static QColor interpolate(const QList<QColor>& colors, double t);
    // The squares for a field of `size`, the last row and column reaching past its edges.
    static QImage paintField(const QList<QColor>& colors, QSize size, int cellSize = defaultCellSize);
    // The field blurred, cached by colours, size and blur: a header repaint reuses it.
    static QImage blurredField(const QList<QColor>& colors, QSize size, int cellSize, double blur);

    const QList<QColor>& colors() const { return colors_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> colors_;
    int cellSize_;
    double blur_;
    int overscan_;
};
