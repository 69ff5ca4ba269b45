/*
 * Builds one row from left to right: a tinted icon, an optional prefix label and a line edit that
 * takes the remaining width. The constructor does all the work, and reads the theme colours once.
 * The text lives solely in the line edit, so text() and setText() go straight to it.
 */
#include "app/user_widget/settings/text_field_item.h"

#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

TextFieldItem::TextFieldItem(const QIcon& icon, const QString& hint, bool masked, const QString& prefix, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this))
{
    setObjectName(QStringLiteral("TextFieldItem"));
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor muted = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* iconLabel = new QLabel(this);
    iconLabel->setFixedSize(22, 22);
    // Passing the device pixel ratio lets 22 logical pixels stay sharp on a dense screen.
    iconLabel->setPixmap(tintedIconPixmap(icon, QSize(22, 22), devicePixelRatioF(), muted));
    layout->addWidget(iconLabel);
    layout->addSpacing(15);
    // An empty prefix adds neither the label nor its 4 px gap, so the field then starts 22 + 15 =
    // 37 px from the left edge.
    if (!prefix.isEmpty()) {
        auto* prefixLabel = new QLabel(prefix, this);
        QFont font = prefixLabel->font();
        font.setPixelSize(16);
        prefixLabel->setFont(font);
        prefixLabel->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(muted)));
        layout->addWidget(prefixLabel);
        layout->addSpacing(4);
    }
    field_->setObjectName(QStringLiteral("TextFieldItemField"));
    field_->setPlaceholderText(hint);
    field_->setFrame(false);
    QFont font = field_->font();
    font.setPixelSize(16);
    field_->setFont(font);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    if (masked) {
        field_->setEchoMode(QLineEdit::Password);
        // No completion or prediction may see a password.
        field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    }
    // Only the field has a stretch factor, so extra row width goes to it rather than to the
    // labels.
    layout->addWidget(field_, 1);
}

QString TextFieldItem::text() const
{
    return field_->text();
}

void TextFieldItem::setText(const QString& text)
{
    field_->setText(text);
}
