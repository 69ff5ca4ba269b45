/*
 * Lays out a settings row with an icon, a title and a drop-down of cache sizes. A picked size is
 * first set on the menu and then reported through the callback; the row itself stores nothing.
 */
#include "app/user_widget/settings/cache_size_item.h"

#include "app/generated/l10n.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/settings/select_menu.h"

#include <QHBoxLayout>
#include <QLabel>

// Sizes in MB, in the order the menu lists them. The list is built once and shared by all rows.
const QList<int>& CacheSizeItem::choices()
{
    static const QList<int> sizes{128, 256, 512, 1024, 2048};
    return sizes;
}

// sizeMb may be a value outside choices(); an empty onChanged is allowed.
CacheSizeItem::CacheSizeItem(int sizeMb, std::function<void(int)> onChanged, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CacheSizeItem"));
    const S& s = S::current();
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor muted = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* iconLabel = new QLabel(this);
    iconLabel->setFixedSize(22, 22);
    iconLabel->setPixmap(
        tintedIconPixmap(settingsIcon(SettingsIcon::archiveBox, 22), QSize(22, 22), devicePixelRatioF(), muted));
    layout->addWidget(iconLabel);
    layout->addSpacing(15);
    auto* title = new QLabel(s.streamCacheSize(), this);
    QFont font = title->font();
    font.setPixelSize(16);
    title->setFont(font);
    layout->addWidget(title, 1);

    QList<SelectMenuItem<int>> items;
    for (const int size : choices()) {
        items.append({.title = s.streamCacheSizeMB(size), .value = size});
    }
    // Builds the control seen while the menu is closed. sizeMb is captured by value because the
    // menu can call this after the constructor has returned. With 300, which no item matches, the
    // label falls back to the text for 300.
    const auto closed = [sizeMb](const std::optional<QString>& shown) -> QWidget* {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 4, 4, 4);
        row->setSpacing(4);
        // A size outside the choices (stored by an older version) shows as itself.
        auto* label = new QLabel(shown.value_or(S::current().streamCacheSizeMB(sizeMb)), box);
        label->setObjectName(QStringLiteral("CacheSizeText"));
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        auto* chevron = new QLabel(QStringLiteral("⌃⌄"), box);
        QFont small = chevron->font();
        small.setPixelSize(11);
        chevron->setFont(small);
        row->addWidget(label);
        row->addWidget(chevron);
        return box;
    };
    menu_ = new SelectMenu<int>(
        closed, items, sizeMb,
        [this, onChanged = std::move(onChanged)](int picked) {
            // menu_ is read when a size is picked, by which time the assignment around this lambda
            // is done. The menu is updated before the callback, so a callback that reads the row
            // sees the new size.
            menu_->setSelectedValue(picked);
            if (onChanged) {
                onChanged(picked);
            }
        },
        {}, this);
    layout->addWidget(menu_);
}

// Finds the label by the object name given in the constructor, so the two must match. Returns an
// empty string if there is no closed control or no such label.
QString CacheSizeItem::shownText() const
{
    const auto* label =
        menu_->closedControl() ? menu_->closedControl()->findChild<QLabel*>(QStringLiteral("CacheSizeText")) : nullptr;
    return label ? label->text() : QString();
}
