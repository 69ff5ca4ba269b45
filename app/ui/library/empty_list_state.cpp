/*
 * Draws the empty-list placeholder through a static paint function that the widget's own
 * paintEvent also uses, and builds the parentless widgets shown while a list loads.
 */
#include "app/ui/library/empty_list_state.h"

#include "app/user_widget/desktop_theme.h"

#include <QPainter>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

EmptyListState::EmptyListState(QIcon icon, QString message, bool compact, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), message_(std::move(message)), compact_(compact)
{
    // Compact pins the height to sizeHint; otherwise the widget grows with its space and paint
    // centres the content in it.
    setSizePolicy(QSizePolicy::Expanding, compact_ ? QSizePolicy::Fixed : QSizePolicy::Expanding);
}

QSize EmptyListState::sizeHint() const
{
    return {iconSize + 2 * sidePadding, iconSize + gap + fontMetrics().height()};
}

void EmptyListState::paint(QPainter& painter, const QRect& rect, const QIcon& icon, const QString& message,
                           const QWidget* themed)
{
    const ColorScheme scheme = DesktopTheme::of(themed);
    const QColor base = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    const QRect inner = rect.adjusted(sidePadding, 0, -sidePadding, 0);
    // Measures with the painter's current font, so a caller must set its font before calling.
    const QFontMetrics metrics(painter.font());
    const QRect textBounds = metrics.boundingRect(inner, Qt::AlignHCenter | Qt::TextWordWrap, message);
    const int total = iconSize + gap + textBounds.height();
    // With a height of 200 and 16 px of text the total is 72 and the icon starts 64 px down. In a
    // rect too short for the content it starts at the top and runs over the bottom, rather than
    // above the rect.
    const int top = inner.top() + std::max(0, (inner.height() - total) / 2);
    const QRect iconRect(inner.center().x() - iconSize / 2, top, iconSize, iconSize);
    // Save and restore give the caller back its own pen and opacity; the opacity is reset in
    // between so that only the icon is faint.
    painter.save();
    painter.setOpacity(0.3);
    icon.paint(&painter, iconRect);
    painter.setOpacity(1.0);
    painter.setPen(base);
    painter.drawText(QRect(inner.left(), top + iconSize + gap, inner.width(), textBounds.height()),
                     Qt::AlignHCenter | Qt::TextWordWrap, message);
    painter.restore();
}

void EmptyListState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), icon_, message_, this);
}

QWidget* EmptyListState::busyIndicator()
{
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("listBusyIndicator"));
    auto* layout = new QVBoxLayout(holder);
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum of 0 is how QProgressBar is told to show an endless busy
    // animation.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return holder;
}

// Equal stretches above and below keep the bar and label in the middle. The body has no parent, so
// the caller must give it one or delete it.
QWidget* EmptyListState::loadingBody(const QString& text)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addStretch();
    column->addWidget(busyIndicator());
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
    return body;
}
