#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

// The two-page spread of the double-page modes and of the curl view: the width split on a
// physical pixel so the spine is sharp, each page aligned toward the spine, each half filled
// with its page's background colour. Pages are passed in their visual places (in right-to-left
// reading the later page is the left one); right-to-left only decides which half lies on top.
class PhysicalPixelTwoUpLayout : public QWidget {
    Q_OBJECT
public:
    PhysicalPixelTwoUpLayout(QWidget* leftPage, QWidget* rightPage, std::optional<QColor> leftBackground,
                             std::optional<QColor> rightBackground, double devicePixelRatio, bool rightToLeft,
                             QWidget* parent = nullptr);

    // The left half's width for an available width and a device pixel ratio: W / 2 rounded
    // down to a whole physical pixel (any odd pixel goes right); W / 2 without a ratio.
    static double leftWidth(double width, double devicePixelRatio);

    QWidget* leftPage() const { return left_; }
    QWidget* rightPage() const { return right_; }
    QRectF leftHalf() const;
    QRectF rightHalf() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutHalves();

    QPointer<QWidget> left_;
    QPointer<QWidget> right_;
    std::optional<QColor> leftBackground_;
    std::optional<QColor> rightBackground_;
    double ratio_;
    bool rightToLeft_;
};
