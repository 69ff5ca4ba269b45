#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>

// The look every dialog of the application shares.
struct DialogTheme {
    QColor background;
    double elevation = 12;
    QColor shadowColor;
    double cornerRadius = 8;
    QColor borderColor;
    QFont titleFont;
    QColor titleColor;
    QFont contentFont;
    double contentLineHeight = 1.45;
    QColor contentColor;
    QMargins actionsPadding{20, 0, 20, 16};
    QColor barrierColor;
    // Least distance between the dialog and the window's edges.
    QMargins insetPadding{32, 24, 32, 24};
    int minWidth = 480;
    int maxWidth = 720;
};
