#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;

// A pill-shaped row of controls, normally icon buttons, only as wide as they need.
class DesktopCapsuleMenu : public QWidget {
    Q_OBJECT
public:
    explicit DesktopCapsuleMenu(const QList<QWidget*>& children, int spacing = 2, QWidget* parent = nullptr);

    void addChild(QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QHBoxLayout* row_;
};
