/*
 * Draws a rounded search field with an icon, a line edit and a clear button, and passes typing,
 * Enter and clearing on to the caller's callbacks. The clear button's visibility is brought up to
 * date by refresh().
 */
#include "app/user_widget/settings/capsule_search_box.h"

#include "app/user_widget/desktop_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

CapsuleSearchBox::CapsuleSearchBox(Options options, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), clear_(new QToolButton(this)), padding_(options.padding)
{
    setObjectName(QStringLiteral("CapsuleSearchBox"));
    // The capsule is 46 px high and the padding is added around it: 8 px above and below give a
    // fixed height of 62.
    setFixedHeight(46 + padding_.top() + padding_.bottom());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding_.left() + 14, padding_.top(), padding_.right() + 14, padding_.bottom());
    layout->setSpacing(0);
    const QColor variant = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSurfaceVariant"),
                                                QStringLiteral("onSurface"));
    auto* icon = new QLabel(QStringLiteral("⌕"), this);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(20);
    icon->setFont(iconFont);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(variant)));
    layout->addWidget(icon);
    layout->addSpacing(10);
    QFont font = field_->font();
    font.setPixelSize(16);
    field_->setFont(font);
    field_->setFrame(false);
    field_->setPlaceholderText(options.hint);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    layout->addWidget(field_, 1);
    clear_->setText(QStringLiteral("⊗"));
    clear_->setAutoRaise(true);
    clear_->setFixedSize(24, 24);
    layout->addWidget(clear_);
    // textEdited reports the user's typing and not setText(), so a caller that sets the text from
    // code does not trigger its own onChanged.
    connect(field_, &QLineEdit::textEdited, this, [onChanged = options.onChanged](const QString& text) {
        if (onChanged) {
            onChanged(text);
        }
    });
    connect(field_, &QLineEdit::returnPressed, this, [this, onSubmitted = options.onSubmitted] {
        if (onSubmitted) {
            onSubmitted(field_->text());
        }
    });
    // The click leaves the text as it is and just calls onCleared.
    connect(clear_, &QToolButton::clicked, this, [onCleared = options.onCleared] {
        if (onCleared) {
            onCleared();
        }
    });
    refresh();
}

// Goes by the text at the time of the call, so it has to run after the text changes.
void CapsuleSearchBox::refresh()
{
    clear_->setVisible(!field_->text().isEmpty());
    update();
}

void CapsuleSearchBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = DesktopTheme::withOpacity(
        DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface")),
        0.5);
    QPainterPath path;
    // The padding stays unpainted. A radius of 23 is half of the 46 px height, which makes both
    // ends full half circles; change the two together.
    path.addRoundedRect(QRectF(rect().marginsRemoved(padding_)), 23, 23);
    painter.fillPath(path, fill);
}
