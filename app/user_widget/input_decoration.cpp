#include "app/user_widget/input_decoration.h"

#include "app/user_widget/desktop_theme.h"

#include <QAction>
#include <QLineEdit>

namespace {

// The text keeps its place when the border thickens on focus: the padding gives up what
// the border takes.
QString stateRule(const QString& selector, const InputDecoration::Border& border, const QMargins& padding)
{
    const int width = qMax(1, qRound(border.width));
    return QStringLiteral("%1 { border: %2px solid %3; padding: %4px %5px %6px %7px; }\n")
        .arg(selector)
        .arg(width)
        .arg(DesktopTheme::css(border.color))
        .arg(qMax(0, padding.top() - width))
        .arg(qMax(0, padding.right() - width))
        .arg(qMax(0, padding.bottom() - width))
        .arg(qMax(0, padding.left() - width));
}

} // namespace

void InputDecoration::apply(QLineEdit* field) const
{
    // The text colour goes in the palette: a style sheet's colour would also set the
    // placeholder's, to itself at half opacity, over the hint colour.
    QString sheet = QStringLiteral("QLineEdit { border-radius: %1px; background: transparent; "
                                   "font-size: 14px; lineedit-password-character: 8226; }\n")
                        .arg(cornerRadius);
    sheet += stateRule(QStringLiteral("QLineEdit"), enabledBorder, contentPadding);
    sheet += stateRule(QStringLiteral("QLineEdit:focus"), focusedBorder, contentPadding);
    sheet += stateRule(QStringLiteral("QLineEdit[hasError=\"true\"]"), errorBorder, contentPadding);
    sheet += stateRule(QStringLiteral("QLineEdit[hasError=\"true\"]:focus"), focusedErrorBorder, contentPadding);
    sheet += stateRule(QStringLiteral("QLineEdit:disabled"), disabledBorder, contentPadding);
    field->setStyleSheet(sheet);

    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, textColor);
    palette.setColor(QPalette::PlaceholderText, hintColor);
    field->setPalette(palette);
    // Without a hint the label stands in the empty field.
    field->setPlaceholderText(hintText.isEmpty() ? labelText : hintText);
    if (!prefixIcon.isNull()) {
        const auto existing = field->actions();
        for (QAction* action : existing) {
            if (action->objectName() == QLatin1String("prefixIcon")) {
                field->removeAction(action);
                delete action;
            }
        }
        QAction* icon = field->addAction(prefixIcon, QLineEdit::LeadingPosition);
        icon->setObjectName(QStringLiteral("prefixIcon"));
    }
}
