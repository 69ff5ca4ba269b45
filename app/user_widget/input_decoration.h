#pragma once

#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QString>

class QLineEdit;

// The outlined look of a text field: its texts, insets and the border of each state.
struct InputDecoration {
    struct Border {
        double width = 1;
        QColor color;
    };

    QString labelText;
    QString hintText;
    QString helperText;
    QIcon prefixIcon;
    bool alignLabelWithHint = false;
    double cornerRadius = 4;
    QMargins contentPadding{12, 14, 12, 14};
    Border enabledBorder;
    Border focusedBorder;
    Border errorBorder;
    Border focusedErrorBorder;
    Border disabledBorder;
    QColor textColor;
    QColor hintColor;

    // Gives the field this look: borders by state (the error states while the field's
    // "hasError" property is true), insets, the hint and the prefix icon.
    void apply(QLineEdit* field) const;
};
