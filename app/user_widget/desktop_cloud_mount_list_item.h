#pragma once

#include "app/model/cloud_mount.h"

#include <QWidget>

#include <functional>

class QTimer;

// One mount as the mount list and the cloud import sheet show it: a bordered card with
// the brand image or type icon, the alias, the tags (type, "Cloud not configured" where
// asked, library mode, stream reading) and a chevron. A tap runs the tap action; a long
// press or a right click runs the long-press action when there is one.
class DesktopCloudMountListItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileSize = 44;

    struct Tag {
        QString text;
        QString role; // the colour role it is drawn in
        bool operator==(const Tag&) const = default;
    };

    DesktopCloudMountListItem(CloudMount mount, std::function<void()> onTap, std::function<void()> onLongPress = {},
                              bool showConfigState = false, QWidget* parent = nullptr);

    const CloudMount& mount() const { return mount_; }
    bool showConfigState() const { return showConfigState_; }
    // The tags in the order they are shown.
    static QList<Tag> tagsFor(const CloudMount& mount, bool showConfigState);
    // "Cloudreve", the drive names, "Local Mount Folder", else the type in capitals.
    static QString mountTypeLabel(const CloudMount& mount);
    // The brand image of the type; empty where the type icon is drawn.
    static QString brandImagePath(const QString& type);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* buildMountIcon();
    QWidget* buildTag(const Tag& tag);
    void runLongPress();

    CloudMount mount_;
    std::function<void()> onTap_;
    std::function<void()> onLongPress_;
    bool showConfigState_;
    QTimer* pressTimer_;
    bool pressing_ = false;
    bool pressFired_ = false;
};
