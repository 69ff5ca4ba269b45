#pragma once

#include <QIcon>
#include <QToolButton>

#include <functional>

// A 40 x 40 icon button of the reader menus with a tooltip; highlighted, it shows its
// icon in the primary colour on a tinted ground. Without an action it is disabled.
class PcReaderMenuIconAction : public QToolButton {
    Q_OBJECT
public:
    PcReaderMenuIconAction(const QIcon& icon, const QString& tooltip, std::function<void()> onPressed,
                           bool highlighted, QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }
    void setOnPressed(std::function<void()> onPressed);
    // The icon drawn in the button's colours, again whenever they change.
    void setMenuIcon(const QIcon& icon);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void tint();

    std::function<void()> onPressed_;
    bool highlighted_ = false;
    QIcon icon_;
};
