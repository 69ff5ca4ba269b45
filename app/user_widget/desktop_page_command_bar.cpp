/*
 * Arranges a leading control, a title and actions in a row of fixed height, and paints the fill
 * and a separator line behind them. The fill is worked out anew at each paint, so a change of the
 * app background needs only the repaint requested by the watcher.
 */
#include "app/user_widget/desktop_page_command_bar.h"

#include "app/ui/app_page_background.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace {

void styleIconButton(QWidget* widget)
{
    auto* button = qobject_cast<QToolButton*>(widget);
    // A DesktopIconButton styled itself when it was built; widgets other than tool buttons are
    // left alone.
    if (button && !qobject_cast<DesktopIconButton*>(widget)) {
        DesktopIconButton::style(button);
    }
}

} // namespace

DesktopPageCommandBar::DesktopPageCommandBar(QWidget* title, QWidget* leading, const QList<QWidget*>& actions,
                                             int actionSpacing, std::optional<QColor> backgroundColor, QWidget* parent)
    : QWidget(parent), title_(title), leading_(leading), actions_(actions), backgroundColor_(backgroundColor)
{
    setObjectName(QStringLiteral("desktopPageCommandBar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The bottom pixel stays free for the separator: the row uses 75 of the 76 px.
    row->setContentsMargins(28, 0, 28, 1);
    row->setSpacing(0);
    if (leading_) {
        styleIconButton(leading_);
        row->addWidget(leading_, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    if (title_) {
        // Ignoring the title's width hint lets a long title shrink instead of pushing the actions
        // out of the bar.
        title_->setSizePolicy(QSizePolicy::Ignored, title_->sizePolicy().verticalPolicy());
        row->addWidget(title_, 1, Qt::AlignVCenter);
    } else {
        // Takes the title's place so that the actions stay at the right.
        row->addStretch(1);
    }
    if (!actions_.isEmpty()) {
        row->addSpacing(20);
        auto* actionRow = new QHBoxLayout;
        actionRow->setContentsMargins(0, 0, 0, 0);
        actionRow->setSpacing(actionSpacing);
        for (QWidget* action : actions_) {
            styleIconButton(action);
            actionRow->addWidget(action, 0, Qt::AlignVCenter);
        }
        row->addLayout(actionRow);
    }
    AppPageBackground::watch(this, [this](bool) { update(); });
}

QColor DesktopPageCommandBar::background() const
{
    if (AppPageBackground::isActive(this)) {
        return Qt::transparent;
    }
    return backgroundColor_.value_or(DesktopTheme::withOpacity(DesktopTheme::of(this).surface(), 0.96));
}

void DesktopPageCommandBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background());
    const QColor line = DesktopTheme::withOpacity(DesktopTheme::of(this).role(QStringLiteral("outlineVariant")), 0.55);
    // Drawn after the fill, which would cover it, and also shown over a background picture.
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}
