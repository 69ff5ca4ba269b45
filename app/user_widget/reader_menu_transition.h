#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>

class AnimationController;
class QGraphicsOpacityEffect;
class QWidget;

namespace detail {

// The slide and fade of one reader menu panel: at rest it stands at its place, hidden it
// is moved by `hiddenOffset` (in fractions of its own size) and transparent. The owner
// places the panel with setPlace; the transition keeps the slide on top of that.
class ReaderMenuTransition : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 240;

    ReaderMenuTransition(QWidget* panel, QPointF hiddenOffset);

    void setPlace(const QRect& place);
    void setVisible(bool visible, bool reduceMotion);
    // 1 shown, 0 hidden, between while sliding.
    double value() const;

private:
    void apply();

    QPointer<QWidget> panel_;
    QPointF hiddenOffset_;
    QRect place_;
    AnimationController* animation_;
    QGraphicsOpacityEffect* opacity_;
    bool visible_ = false;
};

// Where a menu panel stands in an area: 24 px from the sides, centred, at most maxWidth
// wide, 20 px from the top or the bottom.
QRect readerMenuPanelPlace(QSize area, int maxWidth, int height, bool atTop);

// The raised card the menu panels sit on.
QWidget* makeReaderMenuSurface(QWidget* parent, const QString& objectName);
// The 1 x 28 line between groups of menu buttons, with 8 px either side.
QWidget* makeReaderMenuVerticalDivider(QWidget* parent);

} // namespace detail
