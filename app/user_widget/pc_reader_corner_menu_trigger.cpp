/*
 * Shows and fades a small menu button over the corner of another widget. An event filter on that
 * area feeds pointer moves to hoverAt and leave, which update hovering_; together with enabled_ it
 * decides isShown. When either flag changes, apply positions the button, switches its input and
 * starts the fade, whose value drives both opacity and visibility. The button is a sibling of the
 * area, not its child, so the area needs a parent.
 */
#include "app/user_widget/pc_reader_corner_menu_trigger.h"

#include "app/ui/reader_menu_icons.h"

#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>

PcReaderCornerMenuTrigger::PcReaderCornerMenuTrigger(QWidget* area, const QString& tooltip, std::function<void()> onPressed)
    : QWidget(area->parentWidget()),
      area_(area),
      fade_(new AnimationController(std::chrono::milliseconds(fadeMs), nullptr, this)),
      opacity_(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("pc-reader-corner-menu"));
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    action_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::menu), tooltip,
                                         std::move(onPressed), false, this);
    action_->setObjectName(QStringLiteral("pc-reader-corner-menu-action"));
    layout->addWidget(action_);
    setFixedSize(44, 44);
    setGraphicsEffect(opacity_);
    // Without tracking, the area would get move events only while a button is pressed, and those
    // the filter ignores.
    area->setMouseTracking(true);
    area->installEventFilter(this);
    connect(fade_, &AnimationController::valueChanged, this, [this](double value) {
        opacity_->setOpacity(value);
        setVisible(value > 0.0);
    });
    fade_->setValue(0.0);
    hide();
}

void PcReaderCornerMenuTrigger::setEnabledTrigger(bool enabled, bool reduceMotion)
{
    // Stored even when enabled is unchanged; the new setting then counts from the next fade.
    reduceMotion_ = reduceMotion;
    if (enabled_ != enabled) {
        enabled_ = enabled;
        apply();
    }
}

void PcReaderCornerMenuTrigger::hoverAt(QPoint position)
{
    if (!area_) {
        return;
    }
    // In an area of 1000 x 800 the hover zone starts at x = 880 and y = 680.
    const bool hovering = enabled_ && position.x() >= area_->width() - hoverReach && position.y() >= area_->height() - hoverReach;
    if (hovering != hovering_) {
        hovering_ = hovering;
        apply();
    }
}

void PcReaderCornerMenuTrigger::leave()
{
    if (hovering_) {
        hovering_ = false;
        apply();
    }
}

void PcReaderCornerMenuTrigger::place()
{
    if (area_) {
        const QRect frame = area_->geometry();
        // QRect::right() is left + width - 1, hence the + 1. For an area of 1000 x 800 at the
        // origin the 44 px button lands at (936, 736), inside the hover zone. Both widgets share a
        // parent, so geometry() needs no mapping.
        move(frame.right() + 1 - edgeGap - width(), frame.bottom() + 1 - edgeGap - height());
    }
}

void PcReaderCornerMenuTrigger::apply()
{
    place();
    const bool shown = isShown();
    // Hidden, it takes no input at once.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Fading out does not hide at once: the valueChanged handler hides the button when the value
    // reaches 0.
    if (shown) {
        show();
        raise();
    }
    if (reduceMotion_) {
        fade_->setValue(shown ? 1.0 : 0.0);
    } else {
        const auto curve = [](double t) { return Curves::easeOutCubic.transform(t); };
        fade_->animateTo(shown ? 1.0 : 0.0, std::chrono::milliseconds(fadeMs), curve);
    }
}

bool PcReaderCornerMenuTrigger::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Moves with a button held are skipped, so a drag through the corner does not change the
        // hover state.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            hoverAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        }
        break;
    case QEvent::Leave:
        // The pointer moving onto the button itself still counts as hovering.
        if (!underMouse()) {
            leave();
        }
        break;
    case QEvent::Resize:
        place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
