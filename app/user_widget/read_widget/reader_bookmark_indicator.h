#pragma once

#include <QWidget>

// The ribbon at the top right of a bookmarked page, 30 wide and at most 90 high. It only
// shows; the pointer passes through to the page.
class ReaderBookmarkIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int ribbonWidth = 30;
    static constexpr int ribbonHeight = 90;

    explicit ReaderBookmarkIndicator(QWidget* page);

    // The distance from the page's right edge; the ribbon keeps it as the page resizes.
    void setRightInset(double inset);
    double rightInset() const { return rightInset_; }
    // Shorter where the text begins higher up, so the ribbon never lies on it.
    void setRibbonHeight(int height);
    // Where it hangs from: the page's top, or the lower edge of a bar shown over the page
    // (the reader's menu), so a mark set from that bar is seen at once.
    void setTop(int top);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    double rightInset_ = 0;
    int top_ = 0;
};
