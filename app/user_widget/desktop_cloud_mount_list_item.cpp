/*
 * Shows one cloud mount as a card and turns mouse and keyboard input into its two actions. The
 * constructor builds the icon, alias, tags and chevron once from a copy of the mount, so changed
 * mount data needs a new row. A press sets flags that the timer, the release and the context menu
 * event share, so that one press does not run both the long-press and the tap action. Either
 * action may destroy the row, so handlers finish their own work first and run a local copy of the
 * callback last.
 */
#include "app/user_widget/desktop_cloud_mount_list_item.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/ui/desktop_navigation.h"
#include "app/ui/navigation_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/flow_layout.h"
#include "app/user_widget/icon_tint.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long the left button must be held before it counts as a long press.
constexpr int mountItemPressMs = 500;

QColor mountItemRole(const QWidget* widget, const QString& role)
{
    return DesktopTheme::of(widget).role(role);
}

} // namespace

DesktopCloudMountListItem::DesktopCloudMountListItem(CloudMount mount, std::function<void()> onTap,
                                                     std::function<void()> onLongPress, bool showConfigState,
                                                     QWidget* parent)
    : QWidget(parent), mount_(std::move(mount)), onTap_(std::move(onTap)), onLongPress_(std::move(onLongPress)),
      showConfigState_(showConfigState), pressTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("cloudMountItem-") + mount_.id);
    setAttribute(Qt::WA_Hover);
    // A row without a tap action stays out of the Tab order and keeps the normal cursor.
    setFocusPolicy(onTap_ ? Qt::StrongFocus : Qt::NoFocus);
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
    }
    setAccessibleName(mount_.alias);
    pressTimer_->setSingleShot(true);
    pressTimer_->setInterval(mountItemPressMs);
    // The flag is set before the action runs, so the release that follows a long press is not
    // taken for a tap. Nothing may touch the row after runLongPress, which may have deleted it.
    connect(pressTimer_, &QTimer::timeout, this, [this]() {
        if (pressing_) {
            pressFired_ = true;
            runLongPress();
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    row->addWidget(buildMountIcon(), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(6);
    // One line, cut with an ellipsis; the whole alias in the tooltip.
    auto* alias = new detail::ElidedLabel;
    alias->setObjectName(QStringLiteral("cloudMountAlias"));
    QFont aliasFont = alias->font();
    aliasFont.setPixelSize(15);
    aliasFont.setWeight(QFont::DemiBold);
    alias->setFont(aliasFont);
    alias->setFullText(mount_.alias);
    alias->setToolTip(mount_.alias);
    texts->addWidget(alias);
    auto* tagBox = new QWidget;
    tagBox->setObjectName(QStringLiteral("cloudMountTags"));
    auto* tags = new FlowLayout(tagBox, 6, 4);
    tags->setContentsMargins(0, 0, 0, 0);
    for (const Tag& tag : tagsFor(mount_, showConfigState_)) {
        tags->addWidget(buildTag(tag));
    }
    texts->addWidget(tagBox);
    row->addLayout(texts, 1);

    auto* chevron = new QLabel(QStringLiteral("›"));
    chevron->setObjectName(QStringLiteral("cloudMountChevron"));
    QFont chevronFont = chevron->font();
    chevronFont.setPixelSize(22);
    chevron->setFont(chevronFont);
    chevron->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(mountItemRole(this, QStringLiteral("onSurfaceVariant")))));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Without a sheet behind it the row leads nowhere, and says so by having no arrow.
    chevron->setHidden(!onTap_);
}

// Types are compared exactly, case included. One that is not listed is shown in capitals, so
// "webdav" becomes "WEBDAV", and an empty type gives an empty label.
QString DesktopCloudMountListItem::mountTypeLabel(const CloudMount& mount)
{
    const S& s = S::current();
    const QString& type = mount.type;
    if (type == QLatin1String("cloudreve")) {
        return QStringLiteral("Cloudreve");
    }
    if (type == QLatin1String("onedrive") || type == QLatin1String("dropbox")) {
        return CloudMountController::internationalDriveName(type);
    }
    if (type == QLatin1String("baidu_netdisk")) {
        return s.baiduNetdiskProviderName();
    }
    if (type == QLatin1String("local_folder")) {
        return s.local() + QLatin1Char(' ') + s.baiduNetdiskMountFolder();
    }
    return type.toUpper();
}

// The type tag is always first. Stream reading hides the library tag: a mount with both flags set,
// not configured and with showConfigState on gets the type, "not configured" and stream tags, in
// that order.
QList<DesktopCloudMountListItem::Tag> DesktopCloudMountListItem::tagsFor(const CloudMount& mount, bool showConfigState)
{
    const S& s = S::current();
    QList<Tag> tags;
    tags.append({mountTypeLabel(mount), QStringLiteral("primary")});
    if (showConfigState && !mount.isConfigured()) {
        tags.append({s.cloudNotConfigured(), QStringLiteral("error")});
    }
    if (mount.libraryMode && !mount.streamEnabled) {
        tags.append({s.libraryModeEnabled(), QStringLiteral("secondary")});
    }
    if (mount.streamEnabled) {
        tags.append({s.streamReading(), QStringLiteral("tertiary")});
    }
    return tags;
}

// An empty result makes buildMountIcon draw the tinted type icon, so a type needs an entry here
// only when it has its own picture.
QString DesktopCloudMountListItem::brandImagePath(const QString& type)
{
    if (type == QLatin1String("baidu_netdisk")) {
        return QStringLiteral(":/assets/baidu_icon.png");
    }
    if (type == QLatin1String("onedrive")) {
        return QStringLiteral(":/assets/onedrive_icon.png");
    }
    if (type == QLatin1String("dropbox")) {
        return QStringLiteral(":/assets/dropbox_icon.png");
    }
    if (type == QLatin1String("cloudreve")) {
        return QStringLiteral(":/assets/cloudreve_icon.png");
    }
    return {};
}

QWidget* DesktopCloudMountListItem::buildMountIcon()
{
    const QColor primary = mountItemRole(this, QStringLiteral("primary"));
    auto* tile = new QLabel;
    tile->setObjectName(QStringLiteral("cloudMountIcon"));
    tile->setFixedSize(tileSize, tileSize);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(DesktopTheme::css(DesktopTheme::withOpacity(primary, 0.12))));
    const qreal ratio = devicePixelRatioF();
    const QString image = brandImagePath(mount_.type);
    QPixmap picture;
    if (!image.isEmpty()) {
        // Scaled in device pixels and then marked with the ratio, so it stays sharp: at a ratio of
        // 1.5 the picture fits in 39 device pixels and is shown at 26.
        picture = QPixmap(image).scaled(QSize(26, 26) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        tile->setProperty("brandImage", image);
    }
    // Reached for types without a brand image, and also when the image could not be loaded, since
    // scaling a null pixmap gives a null one.
    if (picture.isNull()) {
        const QIcon icon = mountTypeIcon(CloudMountController::getTypeIcon(mount_.type), 24);
        picture = tintedIconPixmap(icon, QSize(24, 24), ratio, primary);
    }
    tile->setPixmap(picture);
    return tile;
}

// The text takes the role's full colour and the background the same colour at 12 percent, so a tag
// needs only one role.
QWidget* DesktopCloudMountListItem::buildTag(const Tag& tag)
{
    const QColor color = mountItemRole(this, tag.role);
    auto* label = new QLabel(tag.text);
    label->setObjectName(QStringLiteral("cloudMountTag"));
    label->setProperty("tagRole", tag.role);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                             .arg(DesktopTheme::css(color), DesktopTheme::css(DesktopTheme::withOpacity(color, 0.12))));
    return label;
}

// Shared end of the held press, the right click and the Menu key; it does nothing without a
// long-press action. The local copy keeps the callable alive if the action deletes this row, so
// callers must not use members afterwards.
void DesktopCloudMountListItem::runLongPress()
{
    if (onLongPress_) {
        // The action may rebuild the list this row belongs to.
        const std::function<void()> action = onLongPress_;
        action();
    }
}

void DesktopCloudMountListItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressing_ = true;
    pressFired_ = false;
    // Without a long-press action the timer never starts, so a press of any length still ends as a
    // tap.
    if (onLongPress_) {
        pressTimer_->start();
    }
    update();
    event->accept();
}

void DesktopCloudMountListItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressing_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressing_ = false;
    pressTimer_->stop();
    update();
    event->accept();
    // A tap needs a release inside the row and no long press before it. With a long-press action
    // set, letting go after 300 ms stops the timer and taps; after 700 ms the long press has
    // already run and the release does nothing more.
    if (!pressFired_ && rect().contains(event->position().toPoint()) && onTap_) {
        const std::function<void()> action = onTap_;
        action();
    }
}

void DesktopCloudMountListItem::contextMenuEvent(QContextMenuEvent* event)
{
    // Ends a press in progress, so its timer cannot run the action a second time and its release
    // is not taken for a tap.
    pressing_ = false;
    pressTimer_->stop();
    event->accept();
    runLongPress();
}

void DesktopCloudMountListItem::keyPressEvent(QKeyEvent* event)
{
    // Without a tap action these keys fall through to QWidget, which ignores them so that a parent
    // can handle them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onTap_) {
        const std::function<void()> action = onTap_;
        action();
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        runLongPress();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DesktopCloudMountListItem::enterEvent(QEnterEvent* event)
{
    update();
    QWidget::enterEvent(event);
}

void DesktopCloudMountListItem::leaveEvent(QEvent* event)
{
    // Leaving stops only the long-press countdown; pressing_ stays set until the release or a
    // context menu clears it.
    pressTimer_->stop();
    update();
    QWidget::leaveEvent(event);
}

void DesktopCloudMountListItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    QColor fill = scheme.role(QStringLiteral("surfaceContainerLow"));
    // The hover and press tints are nearly transparent, so the normal card colour is painted first
    // and the tint goes over it with the border. Rows without a tap action do not react to the
    // pointer.
    if (onTap_ && (underMouse() || pressing_)) {
        fill = DesktopTheme::withOpacity(scheme.onSurface(), pressing_ ? 0.10 : 0.05);
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.role(QStringLiteral("surfaceContainerLow")));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    QPen border(hasFocus() ? scheme.primary() : scheme.role(QStringLiteral("outlineVariant")), 1);
    painter.setPen(border);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
