#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

// A row of item views that scrolls sideways, with a chevron overlay at each end that
// is shown only while the row can scroll that way; an overlay scrolls 0.78 of the
// visible width in 240 ms.
class DesktopHorizontalList : public QWidget {
    Q_OBJECT
public:
    static constexpr int overlayWidth = 72;
    static constexpr double pageFraction = 0.78;

    DesktopHorizontalList(const QList<QWidget*>& children, int height, int spacing, QMargins padding,
                          QWidget* parent = nullptr);

    bool hasOverflow() const { return hasOverflow_; }
    bool canScrollBack() const { return canScrollBack_; }
    bool canScrollForward() const { return canScrollForward_; }
    int offset() const;
    int maxOffset() const;
    // The offset a page move aims at (clamped to the row).
    int pageTarget(bool forward) const;
    void scrollByPage(bool forward);
    QScrollArea* list() const { return list_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateScrollState();
    void placeOverlays();

    QScrollArea* list_;
    QToolButton* left_;
    QToolButton* right_;
    QVariantAnimation* animation_;
    int height_;
    int target_ = -1;
    bool hasOverflow_ = false;
    bool canScrollBack_ = false;
    bool canScrollForward_ = false;
};
