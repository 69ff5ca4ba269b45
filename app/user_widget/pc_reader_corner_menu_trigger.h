#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AnimationController;
class PcReaderMenuIconAction;
class QGraphicsOpacityEffect;

// A floating menu button near the bottom-right corner of a reading area, shown while the
// mouse hovers within 120 px of that corner, so the reader menu opens with the mouse. It
// watches the area's hover moves without taking them.
class PcReaderCornerMenuTrigger : public QWidget {
    Q_OBJECT
public:
    static constexpr int hoverReach = 120;
    static constexpr int edgeGap = 20;
    static constexpr int fadeMs = 160;

    PcReaderCornerMenuTrigger(QWidget* area, const QString& tooltip, std::function<void()> onPressed);

    void setEnabledTrigger(bool enabled, bool reduceMotion);
    // Follows the pointer at a position of the area.
    void hoverAt(QPoint position);
    void leave();
    bool isShown() const { return hovering_ && enabled_; }
    PcReaderMenuIconAction* action() const { return action_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void apply();

    QPointer<QWidget> area_;
    PcReaderMenuIconAction* action_;
    AnimationController* fade_;
    QGraphicsOpacityEffect* opacity_;
    bool enabled_ = false;
    bool reduceMotion_ = false;
    bool hovering_ = false;
};
