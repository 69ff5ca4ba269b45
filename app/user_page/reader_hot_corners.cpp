/*
 * Lays a transparent widget over the reading page with one button per corner and passes the action
 * bound to a tapped corner to a callback. The constructor creates the buttons once and leaves
 * everything hidden; refresh() then decides which are shown, places them and masks the widget down
 * to their squares. The binding is read in refresh() for visibility and labels, and again at the
 * tap for the action itself. Call refresh() after the parent's size, the insets or a binding
 * changes, since nothing here watches for that.
 */
#include "app/user_page/reader_hot_corners.h"

#include "app/generated/l10n.h"

#include <QToolButton>

ReaderHotCorners::ReaderHotCorners(std::function<ReaderSwipeAction(ReaderHotCorner)> actionFor,
                                   std::function<void(ReaderSwipeAction)> onAction, QWidget* parent)
    : QWidget(parent), actionFor_(std::move(actionFor)), onAction_(std::move(onAction))
{
    setObjectName(QStringLiteral("reader-hot-corners"));
    // The corner's enum value is its index in targets_, so the values must stay within 0 to 3 for
    // the four slots.
    for (ReaderHotCorner corner : allReaderHotCorners) {
        auto* target = new QToolButton(this);
        target->setObjectName(QStringLiteral("reader-hot-corner-") + cornerName(corner));
        target->setAutoRaise(true);
        target->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        target->setFixedSize(targetSize, targetSize);
        // A tap must not take the keyboard focus away from the page.
        target->setFocusPolicy(Qt::NoFocus);
        connect(target, &QToolButton::clicked, this, [this, corner] {
            // Asked at the tap, so a binding changed since the last refresh() already counts, even
            // while the tooltip still shows the old action.
            if (onAction_ && actionFor_) {
                onAction_(actionFor_(corner));
            }
        });
        targets_[static_cast<size_t>(corner)] = target;
    }
    hide();
}

void ReaderHotCorners::refresh(bool enabled, QMargins insets)
{
    // Without a parent the widget keeps the geometry it has.
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
    const QRect area = rect().marginsRemoved(insets);
    QRegion input;
    for (ReaderHotCorner corner : allReaderHotCorners) {
        QToolButton* target = targets_[static_cast<size_t>(corner)];
        // Disabled corners and a missing binding function are treated like a corner bound to none,
        // so one branch hides them all.
        const ReaderSwipeAction action = enabled && actionFor_ ? actionFor_(corner) : ReaderSwipeAction::none;
        if (action == ReaderSwipeAction::none) {
            target->hide();
            continue;
        }
        const bool left = corner == ReaderHotCorner::topLeft || corner == ReaderHotCorner::bottomLeft;
        const bool top = corner == ReaderHotCorner::topLeft || corner == ReaderHotCorner::topRight;
        // QRect::right() and bottom() are the last pixel inside, hence the + 1. In an area 400
        // wide starting at 0, right() is 399 and the button goes to 399 + 1 - 32 = 368, covering
        // 368 to 399.
        const QPoint at(left ? area.left() : area.right() + 1 - targetSize, top ? area.top() : area.bottom() + 1 - targetSize);
        target->move(at);
        const QString label = cornerLabel(corner) + QStringLiteral(": ") + actionLabel(action);
        target->setAccessibleName(label);
        target->setToolTip(label);
        target->show();
        input |= QRegion(target->geometry());
    }
    setVisible(!input.isEmpty());
    // The mask confines the widget to the visible buttons, so input elsewhere reaches the page
    // below. raise() puts it above its siblings, which would otherwise cover the corners.
    if (!input.isEmpty()) {
        setMask(input);
        raise();
    }
}

// Fixed, untranslated names that become part of the buttons' object names; cornerLabel() gives the
// text for the user.
QString ReaderHotCorners::cornerName(ReaderHotCorner corner)
{
    switch (corner) {
    case ReaderHotCorner::topLeft:
        return QStringLiteral("topLeft");
    case ReaderHotCorner::topRight:
        return QStringLiteral("topRight");
    case ReaderHotCorner::bottomLeft:
        return QStringLiteral("bottomLeft");
    case ReaderHotCorner::bottomRight:
        return QStringLiteral("bottomRight");
    }
    return QString();
}

QString ReaderHotCorners::cornerLabel(ReaderHotCorner corner)
{
    const S& texts = S::texts();
    switch (corner) {
    case ReaderHotCorner::topLeft:
        return texts.readerHotCornerTopLeft();
    case ReaderHotCorner::topRight:
        return texts.readerHotCornerTopRight();
    case ReaderHotCorner::bottomLeft:
        return texts.readerHotCornerBottomLeft();
    case ReaderHotCorner::bottomRight:
        return texts.readerHotCornerBottomRight();
    }
    return QString();
}

// Without a default case the compiler can warn when a new action has no label; a value outside the
// enum gives an empty string.
QString ReaderHotCorners::actionLabel(ReaderSwipeAction action)
{
    const S& texts = S::texts();
    switch (action) {
    case ReaderSwipeAction::none:
        return texts.tapZoneNone();
    case ReaderSwipeAction::bookmark:
        return texts.bookmark();
    case ReaderSwipeAction::firstPageSolo:
        return texts.firstPageSolo();
    case ReaderSwipeAction::leave:
        return texts.leave();
    case ReaderSwipeAction::menu:
        return texts.tapZoneMenu();
    case ReaderSwipeAction::toc:
        return texts.toc();
    case ReaderSwipeAction::previous:
        return texts.tapZonePreviousPage();
    case ReaderSwipeAction::next:
        return texts.tapZoneNextPage();
    }
    return QString();
}
