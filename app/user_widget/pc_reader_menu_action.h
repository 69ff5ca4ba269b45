#pragma once

#include <QIcon>
#include <QToolButton>

#include <functional>

// A 132 x 44 button of the reader menu's bottom panel: icon and label, left aligned.
// Without an action it is disabled.
class PcReaderMenuAction : public QToolButton {
    Q_OBJECT
public:
    PcReaderMenuAction(const QIcon& icon, const QString& label, std::function<void()> onPressed,
                       QWidget* parent = nullptr);

    // The icon drawn in the button's colours, again whenever they change.
    void setMenuIcon(const QIcon& icon);

protected:
    void changeEvent(QEvent* event) override;

private:
    std::function<void()> onPressed_;
    QIcon icon_;
};
