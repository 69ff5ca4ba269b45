/*
 * Builds the pieces that the drive sync sheets have in common, as plain widgets without any state
 * kept here. A caller supplies the content and the callbacks; the colours are taken from the theme
 * of a widget it passes in, at the moment of the call. They end up as fixed text in style sheets,
 * so a theme change shows only when the pieces are built or asked for again.
 */
#include "app/user_page/setting_pages/sync_drive_sheet_parts.h"

#include "app/generated/l10n.h"
#include "app/ui/connection_form_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/editor_sheet_layout.h"
#include "app/user_widget/settings/settings_items.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace SyncDriveSheetParts {

QWidget* pathGroup(const QString& path, std::function<void()> onTap)
{
    // The path serves as title and as tooltip, so a folder too long for the one line can still be
    // read whole.
    DefaultSettingsItem::Options row;
    row.icon = connectionIcon(ConnectionIcon::folder);
    row.title = path;
    row.onTap = std::move(onTap);
    auto* item = new DefaultSettingsItem(row);
    item->setObjectName(QStringLiteral("syncDrivePath"));
    item->setToolTip(path);
    GroupSettings::Options options;
    options.title = S::current().baiduNetdiskSyncPath();
    options.rows = {item};
    return new GroupSettings(options);
}

QString errorStyle(const QWidget* widget)
{
    const QColor error = DesktopTheme::roleOr(DesktopTheme::of(widget), QStringLiteral("error"), QStringLiteral("error"));
    return QStringLiteral("color: %1;").arg(DesktopTheme::css(error));
}

// Both callbacks must be callable: a click invokes them without testing for an empty function.
QWidget* sheetLayout(QWidget* content, bool destructive, std::function<void()> onDelete, std::function<void()> onConfirm)
{
    const S& s = S::current();
    auto* actions = new QWidget;
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    const ColorScheme scheme = DesktopTheme::of(content);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"));
    const QColor onPrimary = DesktopTheme::roleOr(scheme, QStringLiteral("onPrimary"), QStringLiteral("onPrimary"));
    // Only the outline button depends on `destructive`; it then differs from "Confirm" in hue as
    // well as in fill.
    const QColor outline = destructive ? DesktopTheme::roleOr(scheme, QStringLiteral("error"), QStringLiteral("error")) : primary;
    auto* remove = new QPushButton(s.baiduNetdiskDeleteSync());
    remove->setObjectName(QStringLiteral("syncDriveDelete"));
    // The single argument fills both places marked %1, which keeps text and border in the same
    // colour.
    remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 4px; padding: 8px; }")
                              .arg(DesktopTheme::css(outline)));
    QObject::connect(remove, &QPushButton::clicked, actions, std::move(onDelete));
    auto* confirm = new QPushButton(s.sure());
    confirm->setObjectName(QStringLiteral("syncDriveConfirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px; padding: 8px; }")
            .arg(DesktopTheme::css(primary), DesktopTheme::css(onPrimary)));
    QObject::connect(confirm, &QPushButton::clicked, actions, std::move(onConfirm));
    // Equal stretch factors split the row's spare width evenly between the two buttons.
    buttons->addWidget(remove, 1);
    buttons->addWidget(confirm, 1);
    EditorSheetLayout::Options options;
    options.content = content;
    options.actions = actions;
    options.contentPadding = QMargins(10, 10, 10, 10);
    return new EditorSheetLayout(options);
}

} // namespace SyncDriveSheetParts
