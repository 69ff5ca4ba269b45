#pragma once

#include <QPointer>
#include <QWidget>

class PhysicalPixelPageBounds;

// A badge for the top-right corner of a page (the PDF renderer's enhancement badge). Inside
// a page frame its badge joins the frame's corner column; elsewhere it places the badge 4
// pixels from the top and right edges of its own parent.
class PhysicalPixelPageCornerOverlay : public QWidget {
    Q_OBJECT
public:
    explicit PhysicalPixelPageCornerOverlay(QWidget* badge, QWidget* parent = nullptr);
    ~PhysicalPixelPageCornerOverlay() override;

    QWidget* badge() const { return badge_; }
    // A new badge: registered again, so it keeps its place in the column.
    void setBadge(QWidget* badge);
    PhysicalPixelPageBounds* frame() const { return frame_; }
    void updateScope();

protected:
    bool event(QEvent* event) override;

private:
    void placeOwnBadge();

    QPointer<QWidget> badge_;
    QPointer<PhysicalPixelPageBounds> frame_;
};
