#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

class AnimationController;

// A selectable text chip. Hover and keyboard focus show; a tap calls `onTap`, and
// without one the chip does nothing. Fill and border changes ease over 160 ms.
class DesktopSelectionChip : public QAbstractButton {
    Q_OBJECT
public:
    DesktopSelectionChip(const QString& label, bool selected, std::function<void()> onTap = {},
                         std::optional<QColor> selectedColor = std::nullopt, QWidget* parent = nullptr);
    ~DesktopSelectionChip() override;

    QString label() const { return text(); }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    bool isKeyboardFocused() const { return keyboardFocused_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The colours the chip settles on in its present state.
    QColor targetFill() const;
    QColor targetBorder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void nextCheckState() override {}

private:
    QColor accent() const;
    void restyle();
    QFont labelFont() const;

    std::function<void()> onTap_;
    std::optional<QColor> selectedColor_;
    bool selected_;
    bool hovered_ = false;
    bool keyboardFocused_ = false;
    QColor fromFill_;
    QColor fromBorder_;
    QColor shownFill_;
    QColor shownBorder_;
    AnimationController* transition_;
};
