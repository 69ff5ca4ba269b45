/*
 * Declares a checkable button whose owner supplies the option, caption, starting selection and
 * callbacks once, and afterwards changes only the selection through setSelected(). The mouse
 * handlers share longPress_ and longPressed_ to tell a click from a long press.
 */
#pragma once

#include "app/user_widget/desktop_color_option.h"

#include <QAbstractButton>
#include <QTimer>

#include <functional>

class AnimationController;
class DesktopIconButton;

namespace detail {

// One swatch of the colour picker with its caption and, when the picker edits or
// deletes, its row of buttons.
class ColorPickerCell : public QAbstractButton {
    Q_OBJECT
public:
    // The callbacks receive the option's id. An empty onEdit or onDelete means that its button is
    // not created and its tooltip goes unused.
    struct Actions {
        std::function<void(const QString&)> onSelected;
        std::function<void(const QString&)> onEdit;
        QString editTooltip;
        std::function<void(const QString&)> onDelete;
        QString deleteTooltip;
    };

    static constexpr int swatchSize = 38;
    static constexpr int paddingY = 6;

    ColorPickerCell(DesktopColorOption option, QString caption, bool selected, Actions actions, QWidget* parent);

    const DesktopColorOption& option() const { return option_; }
    const QString& caption() const { return caption_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    DesktopIconButton* editButton() const { return editButton_; }
    DesktopIconButton* deleteButton() const { return deleteButton_; }

    // Static, so a layout can reserve the height before any cell exists.
    static int cellHeight(bool withButtons);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Empty so that Qt does not toggle the checked state on a click; it changes only along with
    // selected_.
    void nextCheckState() override {}

private:
    QColor swatchColor() const;
    QRect swatchRect() const;
    void edit();

    DesktopColorOption option_;
    QString caption_;
    bool selected_;
    Actions actions_;
    DesktopIconButton* editButton_ = nullptr;
    DesktopIconButton* deleteButton_ = nullptr;
    // A child of the cell, which deletes it.
    AnimationController* emphasis_;
    QTimer longPress_;
    // True from the moment a long press fires until the button is released.
    bool longPressed_ = false;
};

} // namespace detail
