#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;
class QTabWidget;
class QVBoxLayout;

// The reading-navigation panel of the image readers: a "Catalogue" tab with the thumbnail
// contents and a "Bookmark" tab. The contents tab switches between "Contents structure" and
// "All pages"; the choice is stored ("imageTocShowAllPages") and every later panel, in
// either reader, opens with it. Tabs keep their state while the other is shown.
class ImageTocPanel : public QWidget {
    Q_OBJECT
public:
    // Makes the contents control for a display mode (true: all pages) and a thumbnail width.
    using ContentsBuilder = std::function<QWidget*(bool showAllPages, double thumbnailWidth)>;

    ImageTocPanel(ContentsBuilder contents, QWidget* bookmarks, QWidget* parent = nullptr);

    bool showAllPages() const { return showAllPages_; }
    QWidget* contents() const { return contents_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* structureChoice() const { return structure_; }
    QPushButton* allPagesChoice() const { return allPages_; }

    // Stores the mode, then (if the panel is still there) shows the contents in it.
    static QCoro::Task<> changeMode(QPointer<ImageTocPanel> panel, bool showAllPages);

private:
    void rebuildContents();

    ContentsBuilder builder_;
    bool showAllPages_ = false;
    double thumbnailWidth_ = 0;
    QTabWidget* tabs_ = nullptr;
    QVBoxLayout* contentsLayout_ = nullptr;
    QWidget* contents_ = nullptr;
    QPushButton* structure_ = nullptr;
    QPushButton* allPages_ = nullptr;
};
