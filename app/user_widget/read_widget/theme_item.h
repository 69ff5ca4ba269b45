#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class AnimationController;
class QTimer;

// One swatch of a reading-theme palette: the theme's page colour with a text glyph in its
// text colour, framed in the primary colour while selected or focused.
class ThemeItem : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QColor background;
        QColor text;
        std::function<void()> onTap;
        // A long press or a secondary click.
        std::function<void()> onLongPress;
        bool selected = false;
        QString name;
    };
    explicit ThemeItem(Options options, QWidget* parent = nullptr);

    // The round swatch of a theme's page colour that leads the theme's entry in a theme
    // choice; the entry's title keeps the menu's colour, so a white theme stays legible.
    static std::function<QWidget*()> menuSwatch(QColor background);

    QSize sizeHint() const override { return {100, 50}; }
    bool isSelected() const { return options_.selected; }
    bool isHovered() const { return hovered_; }
    // The border the tile settles on for its state.
    QColor targetBorder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor targetFill() const;
    void restyle();

    Options options_;
    bool hovered_ = false;
    bool focused_ = false;
    bool pressed_ = false;
    bool longPressed_ = false;
    QColor fromFill_;
    QColor fromBorder_;
    QColor fill_;
    QColor border_;
    AnimationController* fade_ = nullptr;
    QTimer* hold_ = nullptr;
};
