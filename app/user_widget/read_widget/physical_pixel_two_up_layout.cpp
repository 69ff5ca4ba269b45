/*
 * Lays two pages side by side around a spine that falls on a physical pixel. leftWidth finds the
 * split, and leftHalf and rightHalf turn it into rectangles that both layoutHalves and paintEvent
 * use, so the pages and the colours behind them share one spine. The constructor adopts the pages,
 * fixes which lies on top and aligns page frames; after that each resize places the pages again.
 */
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"

#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"

#include <QPainter>

#include <cmath>

PhysicalPixelTwoUpLayout::PhysicalPixelTwoUpLayout(QWidget* leftPage, QWidget* rightPage,
                                                   std::optional<QColor> leftBackground,
                                                   std::optional<QColor> rightBackground, double devicePixelRatio,
                                                   bool rightToLeft, QWidget* parent)
    : QWidget(parent), left_(leftPage), right_(rightPage), leftBackground_(leftBackground),
      rightBackground_(rightBackground), ratio_(devicePixelRatio), rightToLeft_(rightToLeft)
{
    // Both pages must be children of this widget before one is raised, as raising only orders
    // siblings. Either page may be null.
    for (QWidget* page : {leftPage, rightPage}) {
        if (page) {
            page->setParent(this);
        }
    }
    // The half painted last lies on top: the right one normally, the left one right to left.
    if (rightToLeft && left_) {
        left_->raise();
    } else if (right_) {
        right_->raise();
    }
    // Each page frame aligns toward the spine.
    if (auto* frame = qobject_cast<PhysicalPixelPageBounds*>(leftPage)) {
        frame->setAlignment(BoxAlignment::centerRight());
    }
    if (auto* frame = qobject_cast<PhysicalPixelPageBounds*>(rightPage)) {
        frame->setAlignment(BoxAlignment::centerLeft());
    }
}

double PhysicalPixelTwoUpLayout::leftWidth(double width, double devicePixelRatio)
{
    if (!std::isfinite(width)) {
        return width / 2;
    }
    if (width > 0 && devicePixelRatio > 0) {
        // 801 wide at a ratio of 1.5 is 1201.5 physical pixels; half of that, rounded down, is
        // 600, so the left half is 400 and the right one gets 401. When the half rounds to 0 the
        // plain W / 2 below is used, so a tiny spread still has a left half.
        const double n = std::floor(width * devicePixelRatio / 2);
        if (n > 0) {
            return n / devicePixelRatio;
        }
    }
    return width / 2;
}

QRectF PhysicalPixelTwoUpLayout::leftHalf() const
{
    return QRectF(0, 0, leftWidth(width(), ratio_), height());
}

QRectF PhysicalPixelTwoUpLayout::rightHalf() const
{
    const double left = leftWidth(width(), ratio_);
    return QRectF(left, 0, width() - left, height());
}

void PhysicalPixelTwoUpLayout::layoutHalves()
{
    // Both pages get the left half's width, so they match even when the right half is one
    // physical pixel wider; each sits against the spine.
    const QRectF leftRect = leftHalf();
    const QRectF rightRect = rightHalf();
    if (left_) {
        // Widget geometry is in whole logical pixels, so toRect rounds a fractional split here,
        // while paintEvent fills the unrounded halves.
        left_->setGeometry(QRectF(leftRect.right() - leftRect.width(), 0, leftRect.width(), height()).toRect());
    }
    if (right_) {
        right_->setGeometry(QRectF(rightRect.left(), 0, leftRect.width(), height()).toRect());
    }
}

void PhysicalPixelTwoUpLayout::resizeEvent(QResizeEvent*)
{
    layoutHalves();
}

void PhysicalPixelTwoUpLayout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A half without a colour is filled with transparent, which leaves what lies beneath it
    // visible.
    painter.fillRect(leftHalf(), leftBackground_.value_or(Qt::transparent));
    painter.fillRect(rightHalf(), rightBackground_.value_or(Qt::transparent));
}
