/*
 * Builds a fixed row of tiles from the options and turns clicks into reports. Filters on each tile
 * and on its content call tap(), which works out the next selection and hands it to onChanged
 * without redrawing anything. The widget's own eventFilter serves another purpose: it keeps the
 * badge at the corner of a selected tile.
 */
#include "app/user_widget/choice_button.h"

#include "app/user_widget/desktop_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>

#include <algorithm>

namespace {

// Forwards a click anywhere on a tile.
class ChoiceTileFilter : public QObject {
public:
    ChoiceTileFilter(std::function<void()> tapped, QObject* parent) : QObject(parent), tapped_(std::move(tapped)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            tapped_();
            // Consuming the release matters because content and tile both carry such a filter:
            // passed on from the content, one click would reach the tile and count twice.
            return true;
        }
        return false;
    }

private:
    std::function<void()> tapped_;
};

} // namespace

ChoiceButton::ChoiceButton(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("choiceButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(8);
    const QColor primary = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("primary"), QStringLiteral("onSurface"));
    const QColor onPrimary = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onPrimary"), QStringLiteral("surface"));
    for (int index = 0; index < options_.itemCount; ++index) {
        const bool selected = options_.selectedIndices.contains(index);
        auto* tile = new QWidget(this);
        tile->setObjectName(QStringLiteral("choiceTile"));
        tile->setProperty("selected", selected);
        tile->setAttribute(Qt::WA_StyledBackground);
        // An unselected tile keeps a transparent border of the same width, so its content sits in
        // the same place either way.
        tile->setStyleSheet(QStringLiteral("#choiceTile { border: 1.5px solid %1; border-radius: 10px; }")
                                .arg(selected ? DesktopTheme::css(primary) : QStringLiteral("transparent")));
        auto* inside = new QHBoxLayout(tile);
        inside->setContentsMargins(6, 6, 6, 6);
        if (options_.itemBuilder) {
            // Without a builder, or when it returns null, the tile stays empty but can still be
            // tapped.
            if (QWidget* content = options_.itemBuilder(index)) {
                inside->addWidget(content);
                content->installEventFilter(new ChoiceTileFilter([this, index] { tap(index); }, content));
            }
        }
        tile->installEventFilter(new ChoiceTileFilter([this, index] { tap(index); }, tile));
        if (selected) {
            // A child of the row rather than of the tile, because a tile would clip the part that
            // sticks out over its corner.
            auto* badge = new QLabel(QStringLiteral("\u2713"), this);
            badge->setObjectName(QStringLiteral("choiceBadge"));
            badge->setAlignment(Qt::AlignCenter);
            badge->setFixedSize(16, 16);
            badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; font-size: 12px;")
                                     .arg(DesktopTheme::css(primary), DesktopTheme::css(onPrimary)));
            // Clicks on the badge go to what lies beneath it.
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            badges_.insert(tile, badge);
            // Installed before the layout places the tile, so the first move or resize already
            // positions the badge.
            tile->installEventFilter(this);
        }
        row->addWidget(tile);
        tiles_.append(tile);
    }
    row->addStretch(1);
}

// With 2 selected, a tap on 3 reports [3]. A tap on 2 reports [2] again, or nullopt when
// allowDeselect is set.
void ChoiceButton::tap(int index)
{
    QSet<int> selection(options_.selectedIndices.begin(), options_.selectedIndices.end());
    if (!selection.contains(index)) {
        selection = {index};
    } else if (options_.allowDeselect) {
        selection.clear();
    }
    if (options_.onChanged) {
        if (selection.isEmpty()) {
            options_.onChanged(std::nullopt);
        } else {
            // QSet has no defined order, so the list is sorted to report the same selection the
            // same way.
            QList<int> list(selection.begin(), selection.end());
            std::sort(list.begin(), list.end());
            options_.onChanged(list);
        }
    }
}

bool ChoiceButton::eventFilter(QObject* watched, QEvent* event)
{
    // The badge's top right corner stands 4 beyond the tile's.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && badges_.contains(watched)) {
        const QRect tile = static_cast<QWidget*>(watched)->geometry();
        QWidget* badge = badges_.value(watched);
        // QRect::right() is one less than the true edge, hence the + 1. A tile at x = 0, 50 wide,
        // puts the 16 pixel badge at 49 + 4 - 16 + 1 = 38, ending at 54.
        badge->move(tile.right() + 4 - badge->width() + 1, tile.top() - 4);
        // Tiles created later would otherwise be stacked above the badge.
        badge->raise();
    }
    return QWidget::eventFilter(watched, event);
}
