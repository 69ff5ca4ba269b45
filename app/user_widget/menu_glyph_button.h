#pragma once

#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

// A tool button whose glyph ("⋯", "⇅", "⌄") already says that it opens a menu: the
// style's own menu arrow is left out, where it sat under the glyph as a stray "⌄".
class MenuGlyphButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};
